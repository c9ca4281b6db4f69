#include "last_pin_try.h"

#include "control_call.h"
#include "quenlida_token_interfaces.h"

namespace controls {

namespace {

// A count written as decimal digits, or -1.
int CountOf(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::unique_lock<std::mutex> HoldRequestPins() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

int PinTriesLeft(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                 PinOf pin) {
  ComPtr<quenlida_com::Igenreq> own;
  if (!token) {
    if (CreateObject(fn, &own) != 0) return -1;
    token = own.get();
  }
  Bstr text;
  Check(token->GetDeviceInfo(Bstr::fromAnsi(serial).get(), static_cast<int32_t>(pin), text.out()));
  return CountOf(text.toAnsi());
}

bool IsLastPinTry(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                  PinOf pin) {
  if (PinTriesLeft(fn, token, serial, pin) != 1) return false;
  CTL_LOG(fn, "the %s PIN of the token has one try left: a PIN of the request is not tried",
          pin == PinOf::kUser ? "user" : "administrator");
  return true;
}

}  // namespace controls
