#include "netonex_blocks.h"

#include <chrono>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/winerror.h"

using namespace controls;
using namespace netonex_com;

namespace netonex_blocks {

namespace {

// What the registration needs before its classes are asked again.
constexpr std::chrono::milliseconds kAfterRepair{100};

bool Resolve(const char* progId, CLSID* clsid) {
  return platform::com::CLSIDFromProgID(progId, clsid) == platform::com::S_OK;
}

bool ResolveBoth(const char* fn, CLSID* clsid) {
  CLSID certificate{};
  const bool collection = Resolve(kCollectionProgId, clsid);
  const bool cert = Resolve(kCertificateProgId, &certificate);
  if (!collection || !cert)
    CTL_LOG(fn, "CLSIDFromProgID failed (collection %d, certificate %d), last error %ld",
            collection ? 0 : 1, cert ? 0 : 1, platform::lastError());
  return collection && cert;
}

}  // namespace

void Repair(const char* fn, const CNetOneX::RepairFn& repair) {
  CTL_LOG(fn, "the NetONEX control is not registered, repairing it");
  long error = 0;
  const bool repaired = repair && repair(&error);
  CTL_LOG(fn, "RepairNetonexCom %s, error %ld", repaired ? "done" : "failed", error);
  std::this_thread::sleep_for(kAfterRepair);
}

int ResolveCollection(const char* fn, const CNetOneX::RepairFn* repair, int failCode,
                      CLSID* clsid) {
  if (ResolveBoth(fn, clsid)) return 0;
  if (!repair) return failCode;
  Repair(fn, *repair);
  if (ResolveBoth(fn, clsid)) return 0;
  CTL_LOG(fn, "the NetONEX control is still not registered");
  return failCode;
}

int ResolveMain(const char* fn, const CNetOneX::RepairFn* repair, CLSID* clsid) {
  if (Resolve(kMainProgId, clsid)) return 0;
  CTL_LOG(fn, "CLSIDFromProgID of the main object failed, last error %ld", platform::lastError());
  if (!repair) return kErrInitControl;
  Repair(fn, *repair);
  if (Resolve(kMainProgId, clsid)) return 0;
  CTL_LOG(fn, "the NetONEX control is still not registered");
  return kErrInitControl;
}

int CreateCollection(const char* fn, const CLSID& clsid, ComPtr<INetonexCollection>* out) {
  const HRESULT hr = platform::com::CoCreateInstance(clsid, nullptr, platform::com::CLSCTX_ALL,
                                                     INetonexCollection::kIid, out->putVoid());
  if (*out) return 0;
  CTL_LOG(fn, "CoCreateInstance of the collection failed, hr=0x%08X", static_cast<unsigned>(hr));
  return kErrComInterface;
}

int CreateMain(const char* fn, const CLSID& clsid, int failCode, ComPtr<INetonexMain>* out) {
  const HRESULT hr = platform::com::CoCreateInstance(clsid, nullptr, platform::com::CLSCTX_ALL,
                                                     INetonexMain::kIid, out->putVoid());
  if (*out) return 0;
  CTL_LOG(fn, "CoCreateInstance of the main object failed, hr=0x%08X", static_cast<unsigned>(hr));
  return failCode;
}

int OpenMainCollection(const char* fn, ComPtr<INetonexMain>* main,
                       ComPtr<INetonexCollection>* collection) {
  CLSID clsid{};
  if (int rc = ResolveMain(fn, nullptr, &clsid)) return rc;
  if (int rc = CreateMain(fn, clsid, kErrMainObject, main)) return rc;
  Check((*main)->Collection(collection->put()));
  if (*collection) return 0;
  CTL_LOG(fn, "the main object gives no collection");
  return kErrComInterface;
}

int ChooseByDialog(const char* fn, INetonexCollection* collection, int selection,
                   ComPtr<INetonexCertificate>* chosen) {
  Check(collection->put_Selection(selection));
  const int32_t count = GetInt(collection, &INetonexCollection::Load);
  Check(collection->SelectCertificateDialog(chosen->put()));
  if (*chosen) return 0;
  CTL_LOG(fn, "no certificate chosen, %d loaded", count);
  return kErrNoChoice;
}

int ChooseByDefault(const char* fn, INetonexCollection* collection, int selection,
                    int defaultSelect, ComPtr<INetonexCertificate>* chosen) {
  Check(collection->put_Selection(selection));
  const int32_t count = GetInt(collection, &INetonexCollection::Load);
  if (defaultSelect == 1 && count == 0) {
    CTL_LOG(fn, "no certificate loaded");
    return kErrNoChoice;
  }
  if (defaultSelect == 1 && count == 1)
    Check(collection->GetAt(0, chosen->put()));
  else
    Check(collection->SelectCertificateDialog(chosen->put()));
  if (*chosen) return 0;
  CTL_LOG(fn, "no certificate chosen, %d loaded", count);
  return kErrNoChoice;
}

int ChooseByText(const char* fn, INetonexCollection* collection, const std::string& text,
                 ComPtr<INetonexCertificate>* chosen) {
  Check(collection->CreateFromText(Bstr::fromAnsi(text).get(), chosen->put()));
  if (*chosen) return 0;
  CTL_LOG(fn, "the certificate text (%zu bytes) gives no certificate", text.size());
  return kErrNoChoice;
}

void PutDebugUnchecked(INetonexCollection* collection, int debug) { collection->put_Debug(debug); }

void SetCertificateFlags(INetonexCertificate* cert, int debug, int quiet) {
  Check(cert->put_Debug(debug));
  Check(cert->put_Quiet(quiet));
}

int LastError(const char* fn, INetonexCertificate* cert, int ownCode, std::string* error) {
  const int32_t code = GetInt(cert, &INetonexCertificate::LastErrorCode);
  *error = GetText(cert, &INetonexCertificate::LastErrorText);
  CTL_LOG(fn, "the control failed, its code %d", code);
  return code != 0 ? code : ownCode;
}

}  // namespace netonex_blocks
