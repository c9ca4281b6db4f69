// A certificate module for the certificate pages' tests, built from the module interface as the
// real module is and loaded through the module host. Each record it lists is numbered, so a test
// sees order and completeness.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "cert_fixture_state.h"
#include "velmora_modules.h"

namespace {

CertFixtureState g_state;

// Counts a token call, notes an overlap, and waits (bounded) while the test holds the module.
class TokenCall {
 public:
  TokenCall() {
    if (g_state.inside.fetch_add(1) > 0) ++g_state.overlaps;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_state.hold && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_state.dwellMicros > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(g_state.dwellMicros.load()));
    }
  }
  ~TokenCall() { --g_state.inside; }
  TokenCall(const TokenCall&) = delete;
  TokenCall& operator=(const TokenCall&) = delete;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CertFixtureState* certdlg_fixture_state() {
  return &g_state;
}

Calvessa::Calvessa() = default;
Calvessa::~Calvessa() = default;
bool Calvessa::SetCertList(QVector<t_cert_info>& out) {
  out = m_certList;
  return true;
}
bool Calvessa::GetCertList(QVector<t_cert_info>& out, int& err) {
  out.clear();
  ++g_state.listCalls;
  TokenCall call;
  const int n = g_state.records;
  for (int i = 0; i < n; ++i) {
    t_cert_info info;
    info.subjectCN = QString("holder %1").arg(i);
    info.kind = i % 2;
    info.devSerial = "111";
    out.append(info);
    if (g_state.throwInList && i == 0) throw std::runtime_error("token gone");
  }
  err = 0;
  return true;
}
bool Calvessa::ChangePin(QString, QString, QString, QString&) { return false; }
bool Calvessa::ChangePinEx(QString skfDll, QString devSerial, QString oldPin, QString newPin,
                           QString& errText) {
  ++g_state.pinCalls;
  TokenCall call;
  std::lock_guard<std::mutex> lock(g_state.textMutex);
  g_state.lastPinCall = skfDll + "|" + devSerial + "|" + oldPin + "|" + newPin;
  if (!g_state.pinResult) errText = g_state.pinError;
  return g_state.pinResult;
}
bool Calvessa::GetRSAListInStore(QVector<t_cert_info>& out, int&) { return SetCertList(out); }
bool Calvessa::GetRSAListByCSP(QVector<t_cert_info>& out) { return SetCertList(out); }

extern "C" __attribute__((visibility("default"))) Calvessa* getDllObject() {
  return new Calvessa();
}
