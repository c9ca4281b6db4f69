#pragma once
// Reads and closes each message box that opens modally, as a holder who reads it and presses OK.
#include <QApplication>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "xmessagebox.h"

class MessageCatcher : public QObject {
 public:
  MessageCatcher() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts << box->Text();
      box->done(0);
    });
    timer_.start(5);
  }
  QStringList texts;

 private:
  QTimer timer_;
};
