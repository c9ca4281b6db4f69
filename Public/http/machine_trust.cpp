/*
 * Adds the certificates in the machine's ROOT registry key to those Qt's TLS already trusts from
 * the system. TrustMachineRoots rereads the key on each call, joins the result to the cached
 * system list and replaces the CA list of the process-wide default configuration.
 * EnsureMachineRootsTrusted calls it only while g_trusted is still unset.
 */
#include "machine_trust.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "platform/registry.h"

namespace http_trust {

namespace {

const char kRootStore[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

std::atomic<bool> g_trusted{false};

// An entry that cannot be opened, has no Blob value or holds no readable certificate is skipped,
// so the other roots still load; a store that cannot be opened gives an empty list.
QList<QSslCertificate> machineRoots() {
  QList<QSslCertificate> roots;
  platform::reg::Key store;
  if (platform::reg::openKey(platform::reg::Root::LocalMachine, kRootStore,
                             platform::reg::Access::Read, &store) != 0)
    return roots;
  std::vector<std::string> names;
  platform::reg::subKeyNames(store, &names);
  for (const std::string& name : names) {
    platform::reg::Key element;
    platform::reg::Value blob;
    if (platform::reg::openKey(store, name, platform::reg::Access::Read, &element) != 0 ||
        platform::reg::queryValue(element, "Blob", &blob) != 0)
      continue;
    const std::string der = platform::certstore::encodedCertificate(blob.binary);
    const QSslCertificate cert(QByteArray(der.data(), static_cast<int>(der.size())), QSsl::Der);
    if (cert.isNull()) {
      qDebug().noquote() << "trusted root store: no certificate in" << QString::fromStdString(name);
      continue;
    }
    roots << cert;
  }
  return roots;
}

}  // namespace

int TrustMachineRoots() {
  // The system's list is read once: it does not change while a program runs.
  static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  const QList<QSslCertificate> roots = machineRoots();
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // Built from the system's roots, not from the current configuration, so a root deleted from the
  // store drops out on the next call.
  config.setCaCertificates(system + roots);
  QSslConfiguration::setDefaultConfiguration(config);
  g_trusted = true;
  qDebug() << "trusted roots of the machine:" << roots.size();
  return roots.size();
}

void EnsureMachineRootsTrusted() {
  static std::mutex mutex;
  // Held during the whole load, so a second thread arriving meanwhile returns only once the
  // configuration is set.
  std::lock_guard<std::mutex> lock(mutex);
  if (!g_trusted) TrustMachineRoots();
}

}  // namespace http_trust
