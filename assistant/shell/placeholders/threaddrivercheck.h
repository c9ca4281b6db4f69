#pragma once
// The start-up token check, in its place until the check pages are built: a fresh installation
// (the install switch) asks for the silent check at once.
#include <QThread>

class IMainWindowServices;

class ThreadDriverCheck : public QThread {
  Q_OBJECT
 public:
  ThreadDriverCheck(IMainWindowServices* wnd, bool atStart, QObject* parent = nullptr);

  void SetIsInstall(bool isInstall);

 signals:
  void StartSilentCheck();
  void RefreshCertList();

 protected:
  void run() override;

 private:
  IMainWindowServices* wnd_;
  bool atStart_;
  bool isInstall_ = false;
};
