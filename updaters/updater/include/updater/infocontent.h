#pragma once
// The result page, page 1 of the updater window: the outcome's text and an OK button that starts
// the assistant again after a success and opens the product's web site after a failure.
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class InfoContent : public QWidget {
  Q_OBJECT

 public:
  explicit InfoContent(QWidget* parent = nullptr);

  void SetInfo(QString text, bool isError);
  QString Text() const;
  bool IsError() const { return isError_; }
  QPushButton* OkButton() const { return okButton_; }

 signals:
  void Sig_OkClick();

 public slots:
  void DoOkClick();

 private:
  QLabel* message_;
  QPushButton* okButton_;
  QString webSite_;
  bool isError_ = true;
};
