#pragma once
// A main window checks for a new version at every start; with no update server its result box
// would wait for a user. Tests that make a window keep one of these alive beside it.
#include <QApplication>
#include <QTimer>

#include "update/threadgetnewversion.h"
#include "xmessagebox.h"

class VersionBoxCloser {
 public:
  VersionBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [] {
      auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget());
      if (box && (box->Text() == ThreadGetNewVersion::FailureText() ||
                  box->Text() == ThreadGetNewVersion::CurrentText()))
        box->close();
    });
    timer_.start(10);
  }

 private:
  QTimer timer_;
};
