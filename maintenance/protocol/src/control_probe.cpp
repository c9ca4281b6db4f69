/*
 * Asks COM itself whether two signing controls can be created. A scoped COM initialisation spans
 * each probe, and a shared helper creates the object, holds it in a smart pointer and words the
 * failure. The object must be released before COM is uninitialised, which holds because the helper
 * returns first.
 */
#include "maintenance/control_probe.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/runtime.h"

namespace maintenance {

namespace com = platform::com;

namespace {

constexpr com::IID kNetonexCollectionIid =
    com::guidLiteral("{D227AF46-4149-42BF-9036-81CE7C305C33}");
constexpr com::CLSID kQuenlidaClsid = com::guidLiteral("{920FDA6B-BA6D-4171-897A-1C44D6E180FA}");
constexpr com::IID kQuenlidaIid = com::guidLiteral("{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}");

// COM for the length of one probe on the calling thread.
class Apartment {
 public:
  // S_FALSE (COM already initialised on this thread) counts as success and needs its own
  // CoUninitialize; a failed call must not be balanced, so the result is kept for the destructor.
  Apartment() : ok_(com::SUCCEEDED(com::CoInitialize(nullptr))) {}
  ~Apartment() {
    if (ok_) com::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool ok_;
};

bool failed(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

bool creates(const com::CLSID& clsid, const com::IID& iid, std::string* why) {
  com::ComPtr<com::IUnknown> object;
  const com::HRESULT hr =
      com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, iid, object.putVoid());
  if (com::FAILED(hr) || !object) {
    char code[16];
    // Going through uint32_t prints a negative HRESULT as eight hex digits, such as 80040154.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return failed(why,
                  "the control " + com::guidToString(clsid) + " cannot be created, hr=" + code);
  }
  return true;
}

}  // namespace

bool netonexCreates(std::string* why) {
  Apartment apartment;
  com::CLSID collection{}, certificate{};
  // Both names must resolve, although only the collection is then created.
  if (com::FAILED(com::CLSIDFromProgID("NetONEX.CertificateCollectionX.1", &collection)) ||
      com::FAILED(com::CLSIDFromProgID("NetONEX.CertificateX.1", &certificate)))
    return failed(why, "the NetONEX classes are not registered");
  return creates(collection, kNetonexCollectionIid, why);
}

bool quenlidaCreates(std::string* why) {
  Apartment apartment;
  return creates(kQuenlidaClsid, kQuenlidaIid, why);
}

}  // namespace maintenance
