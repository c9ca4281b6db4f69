#include "syscheck/control_tests.h"

#include <QDebug>
#include <cerrno>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/runtime.h"

namespace syscheck {

namespace com = platform::com;

namespace {

constexpr com::IID kNetonexCollectionIid =
    com::guidLiteral("{D227AF46-4149-42BF-9036-81CE7C305C33}");
constexpr char kQuenlidaClsid[] = "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}";
constexpr com::IID kQuenlidaIid = com::guidLiteral("{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}");

// COM on the check thread for the length of one test, released on every way out.
class ComScope {
 public:
  ComScope() : ok_(com::SUCCEEDED(com::CoInitialize(nullptr))) {}
  ~ComScope() {
    if (ok_) com::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// A created object counts as a working control; it is released at once.
bool Creates(const com::CLSID& clsid, const com::IID& iid) {
  com::ComPtr<com::IUnknown> object;
  const com::HRESULT hr =
      com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, iid, object.putVoid());
  return com::SUCCEEDED(hr) && object;
}

}  // namespace

bool CheckPkcs1NetOneX() {
  qDebug() << "Start CheckPkcs1 NetOnex()";
  try {
    ComScope scope;
    com::CLSID collection{}, certificate{};
    if (com::SUCCEEDED(com::CLSIDFromProgID("NetONEX.CertificateCollectionX.1", &collection)) &&
        com::SUCCEEDED(com::CLSIDFromProgID("NetONEX.CertificateX.1", &certificate)) &&
        Creates(collection, kNetonexCollectionIid))
      return true;
  } catch (...) {
  }
  qDebug() << "CheckPkcs1NetoneXFaild, GetLastError=" << errno;
  return false;
}

bool CheckPkcs1Quenlida() {
  qDebug() << "start CheckPkcs1Quenlida() 0510";
  try {
    ComScope scope;
    com::CLSID clsid{};
    if (com::SUCCEEDED(com::CLSIDFromString(kQuenlidaClsid, &clsid)) &&
        Creates(clsid, kQuenlidaIid)) {
      qDebug() << " CheckPkcs1Quenlida() 0510 ok";
      return true;
    }
    qDebug() << "CheckPkcs1Quenlida() faild, getLastError = " << errno;
  } catch (...) {
  }
  return false;
}

}  // namespace syscheck
