/*
 * Runs the update server as a child process and learns what it received from the log file it
 * writes. start prepares the scratch folder, launches the server and takes the base URL from the
 * first line of its output; requests parses the log anew on each call, so it may be called while
 * the server runs. The two TLS helpers are independent of any instance: the chain must exist in
 * the folder before it can be trusted.
 */
#include "update_server_process.h"

#include <sys/prctl.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <csignal>

#include "machine_trust.h"
#include "platform/registry.h"

namespace http_test {

// Runs in the child between fork and exec; the setting survives the exec, so the kernel kills the
// server when the thread that started it ends.
void UpdateServerProcess::EndsWithItsParent::setupChildProcess() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

UpdateServerProcess::UpdateServerProcess(QString scratch) : scratch_(std::move(scratch)) {}

UpdateServerProcess::~UpdateServerProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  // Asks first and kills only after 10 s without an exit.
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

bool UpdateServerProcess::start(const QByteArray& script, const QStringList& extraArgs) {
  QDir().mkpath(scratch_ + "/releases");
  QFile file(scratch_ + "/script.json");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) < 0)
    return false;
  // Closing flushes the script to disk before the server reads it.
  file.close();
  // A log left by an earlier start in the same folder would be counted as this run's requests.
  QFile::remove(scratch_ + "/requests.log");
  // Error output goes to the test's own, so standard output carries what the server prints there,
  // beginning with the URL.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"),
                 QStringList{"--releases", scratch_ + "/releases", "--script",
                             scratch_ + "/script.json", "--log", scratch_ + "/requests.log"} +
                     extraArgs);
  if (!process_.waitForStarted(30000)) return false;
  // Output can arrive in pieces, so it waits for a whole line; the 30 s apply to each wait, not to
  // the sum.
  while (!process_.canReadLine())
    if (!process_.waitForReadyRead(30000)) return false;
  baseUrl_ = QString::fromUtf8(process_.readLine()).trimmed();
  const QUrl url(baseUrl_);
  port_ = url.port();
  return url.host() == "127.0.0.1" && port_ > 0;
}

QList<QJsonObject> UpdateServerProcess::requests() const {
  QFile file(scratch_ + "/requests.log");
  QList<QJsonObject> out;
  if (!file.open(QIODevice::ReadOnly)) return out;
  // One JSON object per line; the split leaves an empty piece after the last newline, which is
  // skipped.
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
  return out;
}

// Header names are compared without regard to case, so a plain key lookup would not do. Unlike
// header, this tells a header sent empty from one not sent.
bool UpdateServerProcess::hasHeader(const QJsonObject& request, const QString& name) {
  const QJsonObject headers = request.value("headers").toObject();
  for (auto it = headers.begin(); it != headers.end(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString UpdateServerProcess::header(const QJsonObject& request, const QString& name) {
  const QJsonObject headers = request.value("headers").toObject();
  for (auto it = headers.begin(); it != headers.end(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value().toString();
  return QString();
}

bool UpdateServerProcess::makeTlsChain(const QString& dir) {
  QProcess make;
  make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  make.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"), {"tls", dir});
  return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit &&
         make.exitCode() == 0;
}

int UpdateServerProcess::trustTlsChain(const QString& dir) {
  // The import has to come first, since the reload reads the roots back from the registry.
  if (!platform::reg::importFile((dir + "/rootstore.reg").toStdString())) return -1;
  return http_trust::TrustMachineRoots();
}

}  // namespace http_test
