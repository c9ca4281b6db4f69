#pragma once
// One certificate of the chosen token: kind, holder, serial, validity, issuer, usage, and the
// button that opens the certificate viewer. It keeps its own copy of what it shows, so a newer
// certificate list never leaves it reading a released record.
#include <QString>
#include <QWidget>

#include "velmora_modules.h"

class QLabel;
class QPushButton;

// The small dark square before each heading of the panel.
class BCertDetailBlock : public QWidget {
  Q_OBJECT
 public:
  explicit BCertDetailBlock(QWidget* parent = nullptr);
};

class BCertDetailInfo : public QWidget {
  Q_OBJECT
 public:
  explicit BCertDetailInfo(QWidget* parent = nullptr);

  void SetCertInfo(const t_cert_info* certInfo);
  // true: the signing wording.
  void ShowNoCertTip(bool isSign);
  void ShowCertItems();

  // A common name on two lines: 15 code units, then the rest (at most 16, else 15 and "..."),
  // never cutting a character that takes two code units.
  static QPair<QString, QString> SplitName(const QString& name);

  // What the panel shows now: the holder's two lines joined, serial, validity, issuer.
  QString ShownHolder() const;
  QString ShownSerial() const;
  QString ShownValidity() const;
  QString ShownIssuer() const;
  bool ShowsCert() const { return m_hasCert; }

 public slots:
  void ShowCertDetailDlg();

 private:
  QLabel* m_title;
  QPushButton* m_name1;
  QPushButton* m_name2;
  QLabel* m_picture;
  QList<QWidget*> m_certItems;  // what the no-certificate state hides
  QLabel* m_serial;
  QLabel* m_validity;
  QLabel* m_issuer;
  QLabel* m_usage;
  bool m_hasCert = false;
  QString m_certBase64;
};
