#pragma once
// The notice pop-up that rises above the tray for the newest notice.
#include <QString>

#include "dropshadowwidget.h"
#include "xtypes.h"

class QLabel;
class QPushButton;

class NewsNoticeDlg : public DropShadowWidget {
  Q_OBJECT
 public:
  // `notice` is not owned; the creator keeps it alive and unchanged while the pop-up exists.
  NewsNoticeDlg(t_msg_info* notice, QWidget* parent = nullptr);
  ~NewsNoticeDlg() override;

 signals:
  void ShowMsgInfo(QString url);

 public slots:
  void ReadMsgDetail();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  t_msg_info* notice_;
  QLabel* body_;
  QPushButton* detail_;
  QPushButton* ignore_;
};
