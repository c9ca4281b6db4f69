#pragma once
// The certificate viewer of the suite: a modal dialog with the fields of one X.509 certificate,
// which XCommon::ViewCertificate shows once the program installed it. It only shows; nothing in
// it adds the certificate to a store.
#include <QByteArray>
#include <QDialog>
#include <QPair>
#include <QString>
#include <QVector>

class QTableWidget;

// The fields the viewer lists, in its order, each a name and its text; empty when the bytes are no
// DER-encoded certificate.
QVector<QPair<QString, QString>> certificateFields(const QByteArray& der);

class CertViewDialog : public QDialog {
  Q_OBJECT

 public:
  // `fields` as certificateFields gives them.
  CertViewDialog(const QVector<QPair<QString, QString>>& fields, QWidget* parent = nullptr);

  // The value shown for a field name, for those who read the dialog (tests among them).
  QString fieldText(const QString& name) const;

 private:
  QTableWidget* table_ = nullptr;
};

// Makes the dialog the program's certificate viewer (XCommon::ViewCertificate); a GUI program
// calls it once when it starts.
void InstallCertViewDialog();
