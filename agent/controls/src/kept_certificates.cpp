#include "kept_certificates.h"

#include "platform/com/runtime.h"
#include "platform/com/unknown.h"
#include "platform/token_news.h"

using quenlida_com::ICertCollectionX;
using quenlida_com::ICertObjectX;

namespace controls {

namespace {

// What serves the collection's class now: the method table of its class factory, which is the
// code of the library the registry names. Null when the class is not registered or cannot be
// loaded. An operation that made its objects afresh would have found the same.
const void* ServerNow() {
  platform::com::CLSID clsid{};
  if (platform::com::FAILED(platform::com::CLSIDFromString(ICertCollectionX::kClsid, &clsid)))
    return nullptr;
  platform::com::IClassFactory* factory = nullptr;
  if (platform::com::FAILED(platform::com::CoGetClassObject(
          clsid, platform::com::CLSCTX_ALL, nullptr, platform::com::IID_IClassFactory,
          reinterpret_cast<void**>(&factory))) ||
      !factory)
    return nullptr;
  const void* server = *reinterpret_cast<const void* const*>(factory);
  factory->Release();
  return server;
}

}  // namespace

bool KeptCertificate::Serves(const CertUse& use) const {
  // An algorithm put earlier that this use does not make again would change its outcome.
  if (use.algorithmsMatter && (puts_ & ~use.puts) != 0) return false;
  return !use.usesKey || use.verifiesPinFirst || !mayHoldLogin_;
}

void KeptCertificate::Used(const CertUse& use) {
  puts_ |= use.puts;
  if (use.usesKey) mayHoldLogin_ = true;
}

const std::string& KeptCertificate::Read(HRESULT (ICertObjectX::*method)(BSTR*), Text& text) {
  if (!text.read) {
    text.value = GetText(object_.get(), method);
    text.read = true;
  }
  return text.value;
}

KeptCertificates& KeptCertificates::OfThisThread() {
  // Released when the thread ends, while the control's library is still loaded: a library is
  // not unloaded while an object of it lives.
  thread_local KeptCertificates kept;
  return kept;
}

bool KeptCertificates::Current() {
  const uint64_t now = platform::tokens::changeCount();
  // A control unregistered or registered from another library is found as the operations
  // always found it: what was kept from the one before goes.
  const void* server = now != 0 ? ServerNow() : nullptr;
  if (now != 0 && now == count_ && server && server == server_) return true;
  Release();
  count_ = server ? now : 0;
  server_ = server;
  return false;
}

int KeptCertificates::Collection(const char* fn, ComPtr<ICertCollectionX>* out) {
  out->reset();
  Current();
  if (count_ == 0) return 0;
  if (!collection_) {
    ComPtr<ICertCollectionX> made;
    if (CreateObject(fn, &made) != 0) return kErrInitControl;
    collection_ = std::move(made);
  }
  *out = collection_;
  return 0;
}

KeptCertificate* KeptCertificates::Find(const std::string& finger, const CertUse& use) {
  if (!Current()) return nullptr;
  auto it = byFinger_.find(finger);
  if (it == byFinger_.end() || !it->second.Serves(use)) return nullptr;
  return &it->second;
}

KeptCertificate* KeptCertificates::Keep(const std::string& finger, ComPtr<ICertObjectX> object) {
  if (count_ == 0 || !object) return nullptr;
  // The thumbprints a thread signs with are few; a page that names many is not worth keeping.
  if (byFinger_.size() >= kMaxCertificates && !byFinger_.count(finger)) byFinger_.clear();
  auto it = byFinger_.insert_or_assign(finger, KeptCertificate(std::move(object))).first;
  return &it->second;
}

void KeptCertificates::Release() {
  byFinger_.clear();
  collection_.reset();
}

}  // namespace controls
