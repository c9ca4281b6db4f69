#pragma once
// The certificate thread, in its place until the certificate pages are built: each run reports
// an empty list.
#include <QThread>
#include <atomic>

class IMainWindowServices;

class ThreadGetCert : public QThread {
  Q_OBJECT
 public:
  explicit ThreadGetCert(QObject* parent = nullptr);

  void SetMainWnd(IMainWindowServices* wnd);
  std::atomic<bool> m_isRunning{false};

 signals:
  void GetList();

 protected:
  void run() override;

 private:
  IMainWindowServices* wnd_ = nullptr;
};
