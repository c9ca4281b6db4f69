// The action road: a "POST /netonex" body to its answer, with an adapter of the target's own in
// place of the control, which answers every operation with results of the input's choosing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "controls/netonex.h"
#include "core/parse_request.h"
#include "fuzz_support.h"
#include "platform/paths.h"

namespace {

// The adapter's settings file, found once: finding it (the program's folder, the case of each
// name) for every input cost more than the road it feeds.
const std::string& SettingsFile() {
  static const std::string file =
      platform::paths::toNativeFrom(platform::paths::programDir(), "config\\cfg.ini");
  return file;
}

// Each operation succeeds or fails by the code it is given and fills its outputs.
class FakeNetonex : public CNetOneX {
 public:
  explicit FakeNetonex(int code) : CNetOneX(nullptr, SettingsFile()), code_(code) {}
  int Pkcs1(std::string& cert, std::string, std::string& signData, std::string& error) override {
    cert = "Y2VydA==";
    signData = "c2ln";
    error = code_ ? "成功" : "";
    return code_;
  }
  int Pkcs1Verify(std::string, std::string, std::string, std::string, std::string& error) override {
    error = code_ ? "bad" : "";
    return code_;
  }
  int Pkcs7(std::string& cert, std::string data, std::string& signData,
            std::string& error) override {
    cert = "Y2VydA==";
    signData = data;
    error = "";
    return code_;
  }
  int Pkcs7Verify(std::string, const int*, std::string, std::string& error) override {
    error = "";
    return code_;
  }
  int EncryptData(std::string data, std::string& encData, std::string&) override {
    encData = data;
    return code_;
  }
  int DecryptData(std::string data, std::string& result, int, std::string&) override {
    result = data;
    return code_;
  }
  int EnvSeal(std::string data, std::string, std::string& envelope, std::string&) override {
    envelope = data;
    return code_;
  }
  int EnvOpen(std::string envelope, std::string, std::string& data, int, std::string&) override {
    data = envelope;
    return code_;
  }
  int Sm4EncFile(std::string, std::string, std::string& key, std::string&) override {
    key = "00112233445566778899aabbccddeeff";
    return code_;
  }

 private:
  int code_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::UseOwnMachineRoot();
  SettingsFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the adapter's code: success, an agent code or a control's own.
  static const int kCodes[] = {0, 8009, -1, 10013, 1};
  const int code = kCodes[data[0] % 5];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string request = "POST /netonex HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  fuzzing::WithRequest([&](CParseRequest& r) {
    r.UseNetonexAdapter(std::make_unique<FakeNetonex>(code));
    r.ParsePostMsg(request);
  });
  return 0;
}
