#include "pin_tries.h"

#include <cstdlib>

#include "control_call.h"
#include "quenlida_interfaces.h"

namespace controls {

namespace {

// The control's device object, known here only up to the one method this rule calls.
class IDeviceInfoX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = platform::com::guidLiteral("{1D810EBD-446A-4AE1-8BD7-F9226EF648BC}");
  static constexpr const char* kClsid = "{44cd5091-c022-4b9b-9f47-9e4c182b4459}";
  virtual HRESULT Unused1() = 0;                                                     // 1
  virtual HRESULT Unused2() = 0;                                                     // 2
  virtual HRESULT Unused3() = 0;                                                     // 3
  virtual HRESULT Unused4() = 0;                                                     // 4
  virtual HRESULT Unused5() = 0;                                                     // 5
  virtual HRESULT Unused6() = 0;                                                     // 6
  virtual HRESULT Unused7() = 0;                                                     // 7
  virtual HRESULT Unused8() = 0;                                                     // 8
  virtual HRESULT GetDeviceInfo(BSTR deviceSN, int32_t infoType, BSTR* result) = 0;  // 9

 protected:
  ~IDeviceInfoX() = default;
};

// The device information that counts the user PIN's tries left.
constexpr int32_t kUserTriesLeft = 7;

}  // namespace

std::mutex& RequestPinMutex() {
  static std::mutex mutex;
  return mutex;
}

int UserPinTriesLeft(const char* fn, quenlida_com::ICertObjectX* cert) {
  try {
    const std::string serial = GetText(cert, &quenlida_com::ICertObjectX::DeviceSN);
    if (serial.empty()) {
      CTL_LOG(fn, "the certificate names no token, its PIN tries are not known");
      return -1;
    }
    ComPtr<IDeviceInfoX> device;
    if (CreateObject(fn, &device) != 0) return -1;
    Bstr text;
    Check(device->GetDeviceInfo(Bstr::fromAnsi(serial).get(), kUserTriesLeft, text.out()));
    const std::string left = text.toAnsi();
    char* end = nullptr;
    const long value = std::strtol(left.c_str(), &end, 10);
    if (left.empty() || *end != '\0' || value < 0) {
      CTL_LOG(fn, "the token's PIN tries are not known");
      return -1;
    }
    return static_cast<int>(value);
  } catch (const std::exception& e) {
    CTL_LOG(fn, "the token's PIN tries are not known: %s", e.what());
    return -1;
  }
}

int KeepLastTryForTheUser(const char* fn, std::string* errText) {
  CTL_LOG(fn, "one PIN try left: the PIN of the request is not tried, the last try is the user's");
  *errText =
      "PIN仅剩最后一次尝试机会，未使用请求中的PIN，请由用户在PIN码对话框中输入,剩余尝试次数：1";
  return 1;
}

}  // namespace controls
