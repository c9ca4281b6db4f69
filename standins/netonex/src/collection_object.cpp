#include "collection_object.h"

#include "args.h"
#include "certificate_object.h"
#include "tokendialogs/token_dialogs.h"

namespace netonex {

using namespace platform::com;

namespace {

constexpr int32_t kSigning = 32;
constexpr int32_t kEncryption = 16;

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

std::vector<CollectionObject::Entry> CollectionObject::presentEntries() {
  std::vector<Entry> entries;
  for (tokenstore::StoredCertificate& stored : tokenstore::presentCertificates()) {
    Certificate cert = Certificate::fromDer(stored.der);
    if (cert) entries.push_back({std::move(stored), std::move(cert)});
  }
  return entries;
}

bool CollectionObject::passes(const Entry& e) const {
  const int32_t usage = selection_ & (kSigning | kEncryption);
  if (usage == 0) return true;
  const bool signing = e.stored.ref.usage == tokenstore::Usage::Signing;
  return signing ? (usage & kSigning) != 0 : (usage & kEncryption) != 0;
}

void CollectionObject::load() {
  entries_.clear();
  for (Entry& e : presentEntries())
    if (passes(e)) entries_.push_back(std::move(e));
  loaded_ = true;
}

HRESULT CollectionObject::give(const Entry& e, INetonexCertificate** result) {
  *result = CertificateObject::make(e.cert, e.stored, flags_);
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT CollectionObject::get_Debug(int32_t* result) {
  HRESULT hr;
  if (enterGetter(1, "get_Debug", result, &hr)) return hr;
  return giveInt(flags_.debug, result);
}

HRESULT CollectionObject::put_Debug(int32_t value) {
  HRESULT hr;
  if (enterPut(2, "put_Debug", &hr)) return hr;
  flags_.debug = value;
  return S_OK;
}

HRESULT CollectionObject::get_Quiet(int32_t* result) {
  HRESULT hr;
  if (enterGetter(3, "get_Quiet", result, &hr)) return hr;
  return giveInt(flags_.quiet, result);
}

HRESULT CollectionObject::put_Quiet(int32_t value) {
  HRESULT hr;
  if (enterPut(4, "put_Quiet", &hr)) return hr;
  flags_.quiet = value;
  return S_OK;
}

HRESULT CollectionObject::get_Selection(int32_t* result) {
  HRESULT hr;
  if (enterGetter(5, "get_Selection", result, &hr)) return hr;
  return giveInt(selection_, result);
}

HRESULT CollectionObject::put_Selection(int32_t value) {
  HRESULT hr;
  if (enterPut(6, "put_Selection", &hr)) return hr;
  selection_ = value;
  loaded_ = false;
  return S_OK;
}

HRESULT CollectionObject::Load(int32_t* result) {
  HRESULT hr;
  if (enter(23, "Load", result, &hr)) return hr;
  if (!result) return E_POINTER;
  load();
  *result = int32_t(entries_.size());
  return S_OK;
}

HRESULT CollectionObject::Find(BSTR text, INetonexCertificate** result) {
  HRESULT hr;
  if (enter(12, "Find", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = nullptr;
  const std::string wanted = bstrToAnsi(text);
  if (wanted.empty()) {
    fail(kErrInvalidArgument, "no text to look a certificate up by");
    return S_OK;
  }
  const std::vector<Entry> all = presentEntries();
  const std::string hex = comparableHex(wanted);
  for (const Entry& e : all)
    if (e.cert.thumbprint() == hex || e.cert.serialNumber() == hex) return give(e, result);
  const std::string part = lowerAscii(wanted);
  for (const Entry& e : all)
    if (lowerAscii(e.cert.subject()).find(part) != std::string::npos) return give(e, result);
  fail(kErrNoCertificate, "no certificate of a plugged-in token matches the text");
  return S_OK;
}

HRESULT CollectionObject::GetAt(int32_t index, INetonexCertificate** result) {
  HRESULT hr;
  if (enter(13, "GetAt", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!loaded_) load();
  if (index < 0 || size_t(index) >= entries_.size()) {
    fail(kErrNoCertificate, "no certificate at index " + std::to_string(index));
    return S_OK;
  }
  return give(entries_[size_t(index)], result);
}

HRESULT CollectionObject::SelectCertificateDialog(INetonexCertificate** result) {
  HRESULT hr;
  if (enter(14, "SelectCertificateDialog", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!loaded_) load();
  std::vector<tokendialogs::CertificateChoice> choices;
  for (const Entry& e : entries_)
    choices.push_back(
        {e.cert.thumbprint(), e.cert.subject(), e.cert.issuer(), e.stored.ref.serial});
  size_t chosen = 0;
  if (!tokendialogs::chooseCertificate("NetONEX: choose a certificate", choices, &chosen))
    return S_OK;
  return give(entries_[chosen], result);
}

HRESULT CollectionObject::CreateFromText(BSTR certificate, INetonexCertificate** result) {
  HRESULT hr;
  if (enter(18, "CreateFromText", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = nullptr;
  Certificate cert = Certificate::fromText(bstrToAnsi(certificate));
  if (!cert) {
    fail(kErrInvalidCertificate, "the text is not a certificate in Base64 or PEM");
    return S_OK;
  }
  *result = CertificateObject::make(std::move(cert), flags_);
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace netonex
