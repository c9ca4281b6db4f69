#include "watchdog/protect_dlg.h"

#include "platform/com/guid.h"
#include "platform/com/runtime.h"
#include "platform/com/unknown.h"
#include "support/log.h"
#include "watchdog/protect_common.h"

namespace protect {

namespace com = platform::com;

namespace {

constexpr com::IID kNetonexCollectionIid =
    com::guidLiteral("{D227AF46-4149-42BF-9036-81CE7C305C33}");
constexpr com::IID kQuenlidaCollectionIid =
    com::guidLiteral("{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}");
const char kQuenlidaClsid[] = "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}";

// Puts a control back: into the system folder when it is not there, then registered again.
bool RepairControl(const std::string& file) {
  if (!CCommon::IsDllInSystemDir(file)) CCommon::CopyDLL2System(file);
  return CCommon::StartRegistDLL(file);
}

// Whether an object of the class is created; the object itself is let go at once.
com::HRESULT CreateAndRelease(const com::CLSID& clsid, const com::IID& iid) {
  void* object = nullptr;
  const com::HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, iid, &object);
  if (com::SUCCEEDED(hr) && object) static_cast<com::IUnknown*>(object)->Release();
  return object ? hr : (com::SUCCEEDED(hr) ? com::E_NOINTERFACE : hr);
}

}  // namespace

CLocalHttpSvrProtectDlg::~CLocalHttpSvrProtectDlg() {
  EndDialog();
  if (watch_.joinable()) watch_.join();
}

bool CLocalHttpSvrProtectDlg::OnInitDialog() {
  const com::HRESULT init = com::CoInitialize(nullptr);
  CheckNetonex();
  CheckQuenlida();
  if (com::SUCCEEDED(init)) com::CoUninitialize();
  CheckSSLRootCerts();
  watch_ = std::thread([this] { CheckHttpSvr(); });
  return true;
}

void CLocalHttpSvrProtectDlg::EndDialog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void CLocalHttpSvrProtectDlg::CheckNetonex() {
  TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "CheckNetOnex Start...");
  com::CLSID collection{}, cert{};
  const com::HRESULT hrCollect =
      com::CLSIDFromProgID("NetONEX.CertificateCollectionX.1", &collection);
  const com::HRESULT hrCert = com::CLSIDFromProgID("NetONEX.CertificateX.1", &cert);
  if (hrCollect != com::S_OK || hrCert != com::S_OK) {
    TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "NetOnex hr_cert not ok, lastError = %d",
           static_cast<int>(hrCert != com::S_OK ? hrCert : hrCollect));
  } else {
    TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "hr_cert == S_OK && hr_collect == S_OK");
    const com::HRESULT hr = CreateAndRelease(collection, kNetonexCollectionIid);
    if (com::SUCCEEDED(hr)) {
      TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "NetOnex is Ok");
      return;
    }
    TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "NetOnex pCertCollect  not ok, lastError = %d",
           static_cast<int>(hr));
  }
  const bool repaired = RepairControl("NetOneX.dll");
  TW_LOG("CLocalHttpSvrProtectDlg::CheckNetonex", "Repair NetOneX, ret = %d", repaired ? 1 : 0);
}

void CLocalHttpSvrProtectDlg::CheckQuenlida() {
  TW_LOG("CLocalHttpSvrProtectDlg::CheckQuenlida", "CheckQuenlida Start...");
  com::CLSID clsid{};
  const com::HRESULT hrClass = com::CLSIDFromString(kQuenlidaClsid, &clsid);
  if (hrClass != com::S_OK) {
    TW_LOG("CLocalHttpSvrProtectDlg::CheckQuenlida", "Check com dll faild，err = %d",
           static_cast<int>(hrClass));
  } else {
    const com::HRESULT hr = CreateAndRelease(clsid, kQuenlidaCollectionIid);
    if (com::SUCCEEDED(hr)) {
      TW_LOG("CLocalHttpSvrProtectDlg::CheckQuenlida", "Quenlida is Ok");
      return;
    }
    TW_LOG("CLocalHttpSvrProtectDlg::CheckQuenlida",
           "Quenlida pCertCollect  not ok, lastError = %d", static_cast<int>(hr));
  }
  const bool repaired = RepairControl("Quenlida10001.dll");
  TW_LOG("CLocalHttpSvrProtectDlg::CheckQuenlida", "Repair Quenlida, ret = %d", repaired ? 1 : 0);
}

void CLocalHttpSvrProtectDlg::CheckSSLRootCerts() {
  TW_LOG("CLocalHttpSvrProtectDlg::CheckSSLRootCerts", "CheckSSLRootCerts Start ");
  const bool windows = CCommon::CheckAndRepairHttpsRootCert();
  TW_LOG("CLocalHttpSvrProtectDlg::CheckSSLRootCerts", "check windows ssl cert result = %d",
         windows ? 1 : 0);
  const bool firefox = CCommon::CheckFireFoxSSLCerts();
  TW_LOG("CLocalHttpSvrProtectDlg::CheckSSLRootCerts", "check fire fox ssl cert result = %d",
         firefox ? 1 : 0);
  TW_LOG("CLocalHttpSvrProtectDlg::CheckSSLRootCerts", "CheckSSLRootCerts End ");
}

bool CLocalHttpSvrProtectDlg::WaitInterval() {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, kCheckInterval, [this] { return ended_; });
}

bool CLocalHttpSvrProtectDlg::WatchEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return watchEnded_;
}

}  // namespace protect
