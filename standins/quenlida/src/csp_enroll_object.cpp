#include "csp_enroll_object.h"

#include <tinyxml.h>

#include "cert_request.h"
#include "data.h"
#include "enrolment.h"
#include "errors.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "token_errors.h"

namespace quenlida {

using namespace platform::com;
using tokenstore::KeyRef;
using tokenstore::Usage;

namespace {

// The text of the first child element of `parent` with that name, or null.
const char* childText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* e = parent->FirstChildElement(name);
  return e ? (e->GetText() ? e->GetText() : "") : nullptr;
}

}  // namespace

HRESULT CspEnrollObject::outcome(bool ok, int32_t* result) {
  if (ok) return giveInt(0, result);
  return giveInt(error_.value() != 0 ? error_.value() : -1, result);
}

std::string CspEnrollObject::token() {
  if (tokenName_.empty()) {
    error_.set(kErrNoToken, "no token name was set");
    return std::string();
  }
  std::vector<tokenstore::TokenInfo> present;
  for (const tokenstore::TokenInfo& t : tokenstore::listTokens())
    if (tokenstore::isPresent(t.serial)) present.push_back(t);
  for (auto field : {&tokenstore::TokenInfo::serial, &tokenstore::TokenInfo::label,
                     &tokenstore::TokenInfo::manufacturer})
    for (const tokenstore::TokenInfo& t : present)
      if (t.*field == tokenName_) return t.serial;
  error_.set(kErrNoToken, "no plugged-in token answers to the name \"" + tokenName_ + "\"");
  return std::string();
}

bool CspEnrollObject::reach(Usage usage, bool login, KeyRef* ref) {
  const std::string serial = token();
  return !serial.empty() && enrol::containerRef(serial, containerName_, usage, ref, &error_) &&
         (!login || enrol::verifyUserPin(serial, pin_.text(), &error_));
}

HRESULT CspEnrollObject::GenerateKeyPair(int32_t keyType, int32_t keyBits, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  tokenstore::KeyType type;
  if (!enrol::keyTypeOf(keyType, &type, &error_)) return outcome(false, result);
  const int32_t bits = type == tokenstore::KeyType::Sm2 ? 256 : 2048;
  if (keyBits != 0 && keyBits != bits) {
    error_.set(kErrUnsupportedAlgorithm,
               std::string(type == tokenstore::KeyType::Sm2 ? "SM2" : "RSA") + " keys have " +
                   std::to_string(bits) + " bits, not " + std::to_string(keyBits));
    return outcome(false, result);
  }
  KeyRef ref;
  return outcome(reach(Usage::Signing, true, &ref) && enrol::generateKeyPair(ref, type, &error_),
                 result);
}

HRESULT CspEnrollObject::InstallCert(BSTR certa, BSTR ekeyblob, BSTR certe, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string sign = bstrToAnsi(certa), blob = bstrToAnsi(ekeyblob), enc = bstrToAnsi(certe);
  if (sign.empty() || (!blob.empty() && enc.empty())) {
    error_.set(kErrInvalidArgument, sign.empty()
                                        ? "no signing certificate was given"
                                        : "a key blob comes with its encryption certificate");
    return outcome(false, result);
  }
  KeyRef ref;
  return outcome(reach(Usage::Signing, true, &ref) &&
                     enrol::install(ref.serial, ref.container, sign, blob, enc, &error_),
                 result);
}

HRESULT CspEnrollObject::RenewCertificate(BSTR certa, BSTR certe, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string sign = bstrToAnsi(certa), enc = bstrToAnsi(certe);
  if (sign.empty() && enc.empty()) {
    error_.set(kErrInvalidArgument, "no certificate was given");
    return outcome(false, result);
  }
  KeyRef ref;
  return outcome(reach(Usage::Signing, true, &ref) &&
                     enrol::install(ref.serial, ref.container, sign, "", enc, &error_),
                 result);
}

HRESULT CspEnrollObject::KeyExists(int32_t signFlag, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  error_.clear();
  *result = VARIANT_FALSE;
  Usage usage;
  KeyRef ref;
  tokenstore::ContainerState state;
  if (!enrol::usageOf(signFlag, &usage, &error_) || !reach(usage, false, &ref)) return S_OK;
  const tokenstore::StoreResult r = tokenstore::containerState(ref, &state);
  enrol::storeError(r, ref, &error_);
  if (r != tokenstore::StoreResult::Ok) return S_OK;
  if (usage == Usage::Signing ? state.signKey : state.encKey)
    *result = VARIANT_TRUE;
  else
    enrol::storeError(tokenstore::StoreResult::NoKey, ref, &error_);
  return S_OK;
}

HRESULT CspEnrollObject::request(const std::string& dn, Usage usage, int32_t* result) {
  request_.clear();
  KeyRef ref;
  std::string der;
  const bool ok = reach(usage, true, &ref) && enrol::makeRequest(ref, dn, &der, &error_);
  if (ok) request_ = platform::base64Encode(der);
  return outcome(ok, result);
}

HRESULT CspEnrollObject::GenerateCSR(BSTR data, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  return request(utf8Text(data), Usage::Signing, result);
}

HRESULT CspEnrollObject::GenerateP10(BSTR xml, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  request_.clear();
  TiXmlDocument doc;
  const std::string text = utf8Text(xml);
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
  const char* subject = root ? childText(root, "Subject") : nullptr;
  if (root && !subject) subject = childText(root, "DN");
  const char* keyPair = root ? childText(root, "KeyPair") : nullptr;
  const std::string use = keyPair ? keyPair : "sign";
  if (!subject || (use != "sign" && use != "enc")) {
    error_.set(kErrInvalidXml, !root ? "the request description is not XML"
                               : !subject
                                   ? "the request description names no Subject"
                                   : "the KeyPair of the request description is sign or enc");
    return outcome(false, result);
  }
  return request(subject, use == "sign" ? Usage::Signing : Usage::Encryption, result);
}

HRESULT CspEnrollObject::UserPIN(BSTR pin) {
  pin_.assign(bstrToAnsi(pin));
  return S_OK;
}

HRESULT CspEnrollObject::TokenName(BSTR name) {
  tokenName_ = bstrToAnsi(name);
  return S_OK;
}

HRESULT CspEnrollObject::ContainerName(BSTR name) {
  containerName_ = bstrToAnsi(name);
  return S_OK;
}

HRESULT CspEnrollObject::Request(BSTR* result) { return giveText(request_, result); }

}  // namespace quenlida
