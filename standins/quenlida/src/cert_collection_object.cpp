#include "cert_collection_object.h"

#include "cert_object.h"
#include "data.h"
#include "platform/ascii.h"
#include "tokendialogs/token_dialogs.h"

namespace quenlida {

using namespace platform::com;

namespace {

constexpr int32_t kUsageSigning = 32;
constexpr int32_t kUsageEncryption = 16;

bool contains(const std::string& text, const std::string& part) {
  return part.empty() ||
         platform::toLowerAscii(text).find(platform::toLowerAscii(part)) != std::string::npos;
}

}  // namespace

std::vector<CertCollectionObject::Entry> CertCollectionObject::presentEntries() {
  std::vector<Entry> entries;
  for (tokenstore::StoredCertificate& stored : tokenstore::presentCertificates()) {
    Certificate cert = Certificate::fromDer(stored.der);
    if (cert) entries.push_back({std::move(stored), std::move(cert)});
  }
  return entries;
}

bool CertCollectionObject::passes(const Entry& e) const {
  if (keyUsage_ != 0) {
    const bool signing = e.stored.ref.usage == tokenstore::Usage::Signing;
    if (!((keyUsage_ & kUsageSigning) && signing) && !((keyUsage_ & kUsageEncryption) && !signing))
      return false;
  }
  return contains(e.cert.subject(), subjectContains_) && contains(e.cert.issuer(), issuerContains_);
}

void CertCollectionObject::loadIfNeeded() {
  if (loaded_) return;
  int32_t count = 0;
  Load(&count);
}

HRESULT CertCollectionObject::give(const Entry& e, ICertObjectX** result) {
  *result = CertObject::make(e.cert, e.stored);
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT CertCollectionObject::KeyUsage(int32_t usage) {
  error_.clear();
  keyUsage_ = usage;
  return S_OK;
}

HRESULT CertCollectionObject::SubjectContains(BSTR text) {
  error_.clear();
  subjectContains_ = bstrToAnsi(text);
  return S_OK;
}

HRESULT CertCollectionObject::IssuerContains(BSTR text) {
  error_.clear();
  issuerContains_ = bstrToAnsi(text);
  return S_OK;
}

HRESULT CertCollectionObject::CryptoInterface(int32_t selector) {
  error_.clear();
  cryptoInterface_ = selector;
  return S_OK;
}

HRESULT CertCollectionObject::Load(int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  entries_.clear();
  for (Entry& e : presentEntries())
    if (passes(e)) entries_.push_back(std::move(e));
  loaded_ = true;
  *result = int32_t(entries_.size());
  return S_OK;
}

HRESULT CertCollectionObject::FindByFinger(BSTR thumbprint, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  const std::string wanted = tokendialogs::thumbprintKey(bstrToAnsi(thumbprint));
  if (wanted.empty()) {
    error_.set(kErrInvalidArgument, "no thumbprint given");
    return S_OK;
  }
  for (const Entry& e : presentEntries())
    if (e.cert.thumbprint(EVP_sha1()) == wanted) return give(e, result);
  error_.set(kErrNoCertificate,
             "no certificate of a plugged-in token has the thumbprint " + bstrToAnsi(thumbprint));
  return S_OK;
}

HRESULT CertCollectionObject::GetAt(int32_t index, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  loadIfNeeded();
  if (index < 0 || size_t(index) >= entries_.size()) {
    error_.set(kErrNoCertificate, "no certificate at index " + std::to_string(index));
    return S_OK;
  }
  return give(entries_[size_t(index)], result);
}

HRESULT CertCollectionObject::SelectCertificateDialog(ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  loadIfNeeded();
  std::vector<tokendialogs::CertificateChoice> choices;
  for (const Entry& e : entries_)
    choices.push_back(
        {e.cert.thumbprint(EVP_sha1()), e.cert.subject(), e.cert.issuer(), e.stored.ref.serial});
  size_t chosen = 0;
  if (!tokendialogs::chooseCertificate("Choose a certificate", choices, &chosen)) return S_OK;
  return give(entries_[chosen], result);
}

HRESULT CertCollectionObject::CreateFromBase64(BSTR base64, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  Certificate cert = Certificate::fromBase64(bstrToAnsi(base64));
  if (!cert) {
    error_.set(kErrInvalidCertificate, "the text is not a certificate in Base64");
    return S_OK;
  }
  *result = CertObject::make(std::move(cert));
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quenlida
