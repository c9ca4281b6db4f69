#pragma once
// The certificate thread: reads the certificates of every inserted token through a certificate
// module object of its own, publishes them in g_certInfoList and announces them with GetList().
// start() during a run does nothing, so a refresh asked meanwhile is dropped.
#include <QThread>
#include <atomic>
#include <memory>

class Calvessa;
class LoadClass;

class ThreadGetCert : public QThread {
  Q_OBJECT
 public:
  ThreadGetCert();
  ~ThreadGetCert() override;

  // True from the start of a run until its end, on every way out.
  std::atomic<bool> m_isRunning{false};

 signals:
  void GetList();

 protected:
  void run() override;

 private:
  void RunOnce();

  std::unique_ptr<LoadClass> m_loadClass;
  Calvessa* m_certModule = nullptr;
};
