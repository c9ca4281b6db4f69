/*
 * Lists the certificates on a worker thread: run() wraps RunOnce(), which asks the loaded module
 * for the list, copies it to g_certInfoList and then emits GetList(). The token lock covers the
 * module call and the list mutex the copy, one after the other, so list readers never wait for the
 * tokens.
 */
#include "certdlg/threadgetcert.h"

#include <QDebug>
#include <QMutexLocker>
#include <exception>
#include <mutex>

#include "certdlg/cert_info_list.h"
#include "certdlg/quit_flag.h"
#include "certdlg/token_operation_lock.h"
#include "loadclass.h"

namespace {

const char kQuitText[] = "now is Thread get cert, but quitApp = true, so close app***";

// Clears the running flag however a run ends.
class RunningFlag {
 public:
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

ThreadGetCert::ThreadGetCert() : QThread(nullptr), m_loadClass(std::make_unique<LoadClass>()) {
  if (m_loadClass->LoadDll("Calvessa.dll")) {
    qDebug() << "Thread Get Cert load certDll OK";
    m_certModule = m_loadClass->m_certModule;
  } else {
    qDebug() << "Thread Get Cert load certDll failed";
  }
  m_isRunning = false;
}

// A run still inside the module must not outlive the module's host.
ThreadGetCert::~ThreadGetCert() { wait(); }

void ThreadGetCert::run() {
  qDebug() << "ThreadGetCert: run()";
  RunningFlag running(m_isRunning);
  // If GetCertList throws, g_certInfoList keeps its previous contents and GetList() is not
  // emitted. An exception leaving run() would end the process.
  try {
    RunOnce();
  } catch (const std::exception& e) {
    qDebug() << "ThreadGetCert: run() failed:" << e.what();
  } catch (...) {
    qDebug() << "ThreadGetCert: run() failed";
  }
}

void ThreadGetCert::RunOnce() {
  if (!m_certModule) return;
  if (g_qQuitApp) {
    qDebug() << kQuitText;
    return;
  }
  QVector<t_cert_info> list;
  int error = 0;
  {
    std::lock_guard<std::mutex> token(token_operation::Mutex());
    // A failed or partial listing is published as it is: what the module found is still true.
    m_certModule->GetCertList(list, error);
  }
  {
    QMutexLocker locker(&g_certInfoListMutex);
    g_certInfoList = list;
  }
  // Emitted after the list mutex is released, so a directly connected slot can lock it.
  emit GetList();
  qDebug() << "SKFImport Cert List:";
  for (int i = 0; i < list.size(); ++i) {
    qDebug() << i << list[i].subjectCN << list[i].kind;
  }
  qDebug() << "ThreadGetCert: run() end, certSize = " << list.size();
  // A quit that arrives during the listing is only logged; the list is already published.
  if (g_qQuitApp) qDebug() << kQuitText;
}
