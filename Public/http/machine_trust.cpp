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

#include "platform/registry.h"

namespace http_trust {

namespace {

const char kRootStore[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";
constexpr uint32_t kEncodedCertificate = 32;

std::atomic<bool> g_trusted{false};

uint32_t word(const std::vector<uint8_t>& data, size_t at) {
  return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
}

// A store element holds properties (id, reserved, length, bytes); the certificate is one of them.
QByteArray certificateOf(const std::vector<uint8_t>& blob) {
  for (size_t at = 0; at + 12 <= blob.size();) {
    const uint32_t id = word(blob, at), length = word(blob, at + 8);
    at += 12;
    if (length > blob.size() - at) break;
    if (id == kEncodedCertificate)
      return QByteArray(reinterpret_cast<const char*>(blob.data() + at), static_cast<int>(length));
    at += length;
  }
  return QByteArray();
}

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
    const QSslCertificate cert(certificateOf(blob.binary), QSsl::Der);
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
  config.setCaCertificates(system + roots);
  QSslConfiguration::setDefaultConfiguration(config);
  g_trusted = true;
  qDebug() << "trusted roots of the machine:" << roots.size();
  return roots.size();
}

void EnsureMachineRootsTrusted() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (!g_trusted) TrustMachineRoots();
}

}  // namespace http_trust
