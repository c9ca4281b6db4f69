#pragma once
// A tile of the service hall: a rounded square with a picture above a short text that lights up
// under the mouse and reports every press.
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

class SelfButton : public QWidget {
  Q_OBJECT
 public:
  SelfButton(QString text, QString normalPic, QString hoverPic, QWidget* parent = nullptr);

  QColor FillColor() const { return fill_; }
  QLabel* TextLabel() const { return text_; }
  QLabel* PictureLabel() const { return picture_; }

 signals:
  void onClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowLook(const QColor& fill, const QString& picture, const char* textName);

  QColor fill_{179, 175, 255, 51};
  QLabel* picture_;
  QLabel* text_;
  QString normalPic_;
  QString hoverPic_;
  QString textValue_;
};
