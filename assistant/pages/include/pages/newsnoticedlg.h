#pragma once
// The notice pop-up that rises above the tray for the newest notice.
#include <QString>
#include <QWidget>

#include "xtypes.h"

class NewsNoticeDlg : public QWidget {
  Q_OBJECT
 public:
  NewsNoticeDlg(t_msg_info* notice, QWidget* parent = nullptr);

 signals:
  void ShowMsgInfo(QString url);
};
