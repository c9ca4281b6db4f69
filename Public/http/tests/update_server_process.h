#pragma once
// The suite's update server, started for one test with a script of its own, and the requests it
// recorded.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace http_test {

class UpdateServerProcess {
 public:
  // `scratch` holds the script, the request log and the empty release folder.
  explicit UpdateServerProcess(QString scratch);
  ~UpdateServerProcess();
  UpdateServerProcess(const UpdateServerProcess&) = delete;
  UpdateServerProcess& operator=(const UpdateServerProcess&) = delete;

  // Starts it on a free port and waits (bounded) until it accepts connections.
  bool start(const QByteArray& script, const QStringList& extraArgs = {});
  // "http://127.0.0.1:<port>" or "https://..." as the server printed it.
  QString baseUrl() const { return baseUrl_; }
  int port() const { return port_; }
  // The requests recorded so far, oldest first.
  QList<QJsonObject> requests() const;
  // A recorded header by name, letter case not regarded; empty when it was not sent.
  static QString header(const QJsonObject& request, const QString& name);
  static bool hasHeader(const QJsonObject& request, const QString& name);

  // The HTTPS chain of a folder for --tls, made when missing (shared by the processes that use
  // the same folder).
  static bool makeTlsChain(const QString& dir);
  // Puts the chain's root into the current machine's trusted roots, as the suite's setup does,
  // and has this process's network stack read them again; how many roots it then trusts, -1 when
  // the import failed.
  static int trustTlsChain(const QString& dir);

 private:
  // A test that crashes or is killed takes its server with it: a server left behind would keep
  // the test runner's output open and hold it up.
  class EndsWithItsParent : public QProcess {
   protected:
    void setupChildProcess() override;
  };
  QString scratch_;
  EndsWithItsParent process_;
  QString baseUrl_;
  int port_ = 0;
};

}  // namespace http_test
