#pragma once
// What the tests' certificate module does, set by the test program through the one function the
// module exports beside its factory, and what it saw: calls, calls under way at once, arguments.
#include <QString>
#include <atomic>
#include <mutex>

struct CertFixtureState {
  std::atomic<int> records{0};    // how many records GetCertList gives
  std::atomic<bool> hold{false};  // GetCertList and ChangePinEx wait while set
  std::atomic<bool> throwInList{false};
  std::atomic<int> dwellMicros{0};  // how long each token call lasts
  std::atomic<int> listCalls{0};
  std::atomic<int> pinCalls{0};
  std::atomic<int> inside{0};    // token calls under way now
  std::atomic<int> overlaps{0};  // calls that began while another was under way
  std::atomic<bool> pinResult{false};
  std::mutex textMutex;
  QString pinError;     // the error text a failed ChangePinEx gives
  QString lastPinCall;  // "skfPath|devSerial|old|new" of the last ChangePinEx
};

extern "C" CertFixtureState* certdlg_fixture_state();
