#include "genreq_object.h"

#include "cert_request.h"
#include "certificate.h"
#include "data.h"
#include "enrolment.h"
#include "errors.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "secret_text.h"
#include "token_errors.h"
#include "token_login.h"
#include "tokenstore/token_files.h"
#include "tokenstore/token_pins.h"

namespace quenlida {

using namespace platform::com;
using tokenstore::KeyRef;
using tokenstore::Usage;

namespace {

constexpr size_t kMinPin = 6, kMaxPin = 16;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

bool fitNewPin(const std::string& pin, const char* which, LastError* error) {
  if (pin.size() >= kMinPin && pin.size() <= kMaxPin) return true;
  error->set(kErrInvalidNewPin, std::string("the new ") + which + " PIN must have " +
                                    std::to_string(kMinPin) + " to " + std::to_string(kMaxPin) +
                                    " characters");
  return false;
}

// The answer of a check of the administrator PIN.
bool adminPinChecked(tokenstore::PinResult r, const std::string& serial, int left,
                     LastError* error) {
  switch (r) {
    case tokenstore::PinResult::Ok:
      return true;
    case tokenstore::PinResult::Wrong:
      error->set(kErrAdminPinWrong, "the administrator PIN is wrong, " + std::to_string(left) +
                                        (left == 1 ? " try left" : " tries left"));
      return false;
    case tokenstore::PinResult::Locked:
      error->set(kErrAdminPinLocked, "the administrator PIN of token " + serial + " is locked");
      return false;
    case tokenstore::PinResult::NoToken:
      break;
  }
  error->set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
  return false;
}

void fileError(tokenstore::FileResult r, const std::string& serial, const std::string& name,
               LastError* error) {
  switch (r) {
    case tokenstore::FileResult::Ok:
      return;
    case tokenstore::FileResult::NoToken:
      error->set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      return;
    case tokenstore::FileResult::BadName:
      error->set(kErrInvalidName, "\"" + name + "\" cannot name a token file");
      return;
    case tokenstore::FileResult::NoFile:
      error->set(kErrNoFile, "the token " + serial + " has no file " + name);
      return;
    case tokenstore::FileResult::TooLarge:
      error->set(kErrFileTooLarge, "a token file holds at most " +
                                       std::to_string(tokenstore::kMaxTokenFileSize) + " bytes");
      return;
    case tokenstore::FileResult::Failed:
      error->set(kErrStore, "the token " + serial + " could not be read or written");
      return;
  }
}

std::string tokenApplication(const std::string& serial, LastError* error) {
  tokenstore::TokenInfo info;
  if (!enrol::presentToken(serial, &info, error)) return std::string();
  if (info.applications.empty())
    error->set(kErrStore, "the token " + serial + " has no application");
  return info.applications.empty() ? std::string() : info.applications.front();
}

}  // namespace

HRESULT GenreqObject::status(bool ok, int32_t* result) { return giveInt(ok ? 1 : 0, result); }

bool GenreqObject::containers(const std::string& serial,
                              std::vector<tokenstore::ContainerState>* list) {
  const std::string app = tokenApplication(serial, &error_);
  if (app.empty()) return false;
  const tokenstore::StoreResult r = tokenstore::listContainers(serial, app, list);
  enrol::storeError(r, KeyRef{serial, app, "", Usage::Signing}, &error_);
  return r == tokenstore::StoreResult::Ok;
}

HRESULT GenreqObject::GetCertDn(BSTR deviceSN, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN);
  tokenstore::TokenInfo info;
  if (!enrol::presentToken(serial, &info, &error_)) return giveText("", result);
  const tokenstore::StoredCertificate* chosen = nullptr;
  const std::vector<tokenstore::StoredCertificate> all = tokenstore::presentCertificates();
  for (const auto& c : all) {
    if (c.ref.serial != serial || info.applications.empty() ||
        c.ref.application != info.applications.front())
      continue;
    // The list holds each container's signing certificate before its encryption one.
    if (!chosen || (chosen->ref.usage == Usage::Encryption && c.ref.usage == Usage::Signing))
      chosen = &c;
  }
  const Certificate cert = chosen ? Certificate::fromDer(chosen->der) : Certificate();
  if (!cert) {
    error_.set(kErrNoCertificate, "the token " + serial + " holds no certificate");
    return giveText("", result);
  }
  return giveUtf8Text(cert.subject(), result);
}

HRESULT GenreqObject::ChangeAdminPass(BSTR deviceSN, BSTR oldPin, BSTR newPin, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN);
  SecretText oldText(bstrToAnsi(oldPin)), newText(bstrToAnsi(newPin));
  tokenstore::TokenInfo info;
  if (!enrol::presentToken(serial, &info, &error_) ||
      !fitNewPin(newText.text(), "administrator", &error_))
    return status(false, result);
  int left = 0;
  const tokenstore::PinResult r = tokenstore::changeTokenPin(serial, tokenstore::PinKind::Admin,
                                                             oldText.text(), newText.text(), &left);
  return status(adminPinChecked(r, serial, left, &error_), result);
}

HRESULT GenreqObject::UnlockUserPass(BSTR deviceSN, BSTR adminPin, BSTR newUserPin,
                                     int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN);
  SecretText adminText(bstrToAnsi(adminPin)), userText(bstrToAnsi(newUserPin));
  tokenstore::TokenInfo info;
  if (!enrol::presentToken(serial, &info, &error_) || !fitNewPin(userText.text(), "user", &error_))
    return status(false, result);
  int left = 0;
  const tokenstore::PinResult r =
      tokenstore::unlockUserPin(serial, adminText.text(), userText.text(), &left);
  const bool ok = adminPinChecked(r, serial, left, &error_);
  // The user gives the new PIN before anything more is done with the token.
  if (ok) login::logOut(serial);
  return status(ok, result);
}

HRESULT GenreqObject::GetAllDeviceSN(BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  std::vector<std::string> serials;
  for (const tokenstore::TokenInfo& t : tokenstore::listTokens())
    if (tokenstore::isPresent(t.serial)) serials.push_back(t.serial);
  if (serials.empty()) error_.set(kErrTokenAbsent, "no token is plugged in");
  return giveText(joined(serials), result);
}

HRESULT GenreqObject::GetDeviceInfo(BSTR deviceSN, int32_t infoType, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN);
  tokenstore::TokenInfo t;
  // One reading of token.ini for presence and state: pages read the tries before every PIN.
  if (!tokenstore::presentToken(serial, &t)) {
    error_.set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
    return giveText("", result);
  }
  std::string text;
  switch (infoType) {
    case 1:
      text = t.label;
      break;
    case 2:
      text = t.manufacturer;
      break;
    case 3:
      text = t.serial;
      break;
    case 4:
      text = t.hardwareVersion;
      break;
    case 5:
      text = t.firmwareVersion;
      break;
    case 6:
      text = t.vid + ":" + t.pid;
      break;
    case 7:
      text = std::to_string(t.userRetriesLeft);
      break;
    case 8:
      text = std::to_string(t.adminRetriesLeft);
      break;
    case 9:
      text = std::to_string(t.maxRetries);
      break;
    default:
      error_.set(kErrInvalidArgument, "no device information of type " + std::to_string(infoType));
      return giveText("", result);
  }
  if (text.empty())
    error_.set(kErrNotAvailable, "the token " + serial + " has no such information");
  return giveText(text, result);
}

HRESULT GenreqObject::GenerateKeyPair(BSTR deviceSN, BSTR container, int32_t keyType,
                                      int32_t signFlag, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  Usage usage;
  tokenstore::KeyType type;
  KeyRef ref;
  const bool ok =
      enrol::keyTypeOf(keyType, &type, &error_) && enrol::usageOf(signFlag, &usage, &error_) &&
      enrol::containerRef(bstrToAnsi(deviceSN), bstrToAnsi(container), usage, &ref, &error_) &&
      enrol::generateKeyPair(ref, type, &error_);
  return status(ok, result);
}

HRESULT GenreqObject::ExportPubKey(BSTR deviceSN, BSTR container, int32_t signFlag, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  Usage usage;
  KeyRef ref;
  std::string key;
  if (enrol::usageOf(signFlag, &usage, &error_) &&
      enrol::containerRef(bstrToAnsi(deviceSN), bstrToAnsi(container), usage, &ref, &error_))
    enrol::publicKey(ref, &key, &error_);
  return giveText(key, result);
}

std::string GenreqObject::request(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag) {
  Usage usage;
  KeyRef ref;
  std::string der;
  if (enrol::usageOf(signFlag, &usage, &error_) &&
      enrol::containerRef(bstrToAnsi(deviceSN), bstrToAnsi(container), usage, &ref, &error_))
    enrol::makeRequest(ref, utf8Text(dn), &der, &error_);
  return der;
}

HRESULT GenreqObject::ExportPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                                   BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string der = request(deviceSN, container, dn, signFlag);
  return giveText(der.empty() ? std::string() : platform::base64Encode(der), result);
}

HRESULT GenreqObject::ExportCFCAPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                                       BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string der = request(deviceSN, container, dn, signFlag);
  return giveText(der.empty() ? std::string() : requestPem(der), result);
}

HRESULT GenreqObject::ImportSignCert(BSTR deviceSN, BSTR container, BSTR cert, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string text = bstrToAnsi(cert);
  if (text.empty()) {
    error_.set(kErrInvalidCertificate, "no signing certificate was given");
    return status(false, result);
  }
  return status(enrol::install(bstrToAnsi(deviceSN), bstrToAnsi(container), text, "", "", &error_),
                result);
}

HRESULT GenreqObject::ImportEncCert(BSTR deviceSN, BSTR container, BSTR cert, BSTR keyCipher,
                                    int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string text = bstrToAnsi(cert);
  if (text.empty()) {
    error_.set(kErrInvalidCertificate, "no encryption certificate was given");
    return status(false, result);
  }
  // Without a key blob the certificate is for the encryption key pair made on the token.
  return status(enrol::install(bstrToAnsi(deviceSN), bstrToAnsi(container), "",
                               bstrToAnsi(keyCipher), text, &error_),
                result);
}

HRESULT GenreqObject::ReadFile(BSTR deviceSN, BSTR fileName, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN), name = bstrToAnsi(fileName);
  const std::string app = tokenApplication(serial, &error_);
  if (app.empty()) return giveText("", result);
  bool isPrivate = true;
  tokenstore::FileResult r = tokenstore::readTokenFile(serial, app, name, nullptr, &isPrivate);
  if (r == tokenstore::FileResult::Ok && isPrivate && !enrol::requireLogin(serial, &error_))
    return giveText("", result);
  SecretText content;
  if (r == tokenstore::FileResult::Ok)
    r = tokenstore::readTokenFile(serial, app, name, content.get(), &isPrivate);
  fileError(r, serial, name, &error_);
  return giveText(r == tokenstore::FileResult::Ok ? content.text() : std::string(), result);
}

HRESULT GenreqObject::WriteFile(BSTR deviceSN, BSTR fileName, BSTR content, int32_t isPrivate,
                                int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN), name = bstrToAnsi(fileName);
  const std::string app = tokenApplication(serial, &error_);
  if (app.empty() || !enrol::requireLogin(serial, &error_)) return status(false, result);
  SecretText text(bstrToAnsi(content));
  const tokenstore::FileResult r =
      tokenstore::writeTokenFile(serial, app, name, text.text(), isPrivate != 0);
  fileError(r, serial, name, &error_);
  return status(r == tokenstore::FileResult::Ok, result);
}

HRESULT GenreqObject::GetContainerCount(BSTR deviceSN, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  std::vector<tokenstore::ContainerState> list;
  if (!containers(bstrToAnsi(deviceSN), &list)) return giveInt(-1, result);
  return giveInt(int32_t(list.size()), result);
}

HRESULT GenreqObject::GetAllContainerName(BSTR deviceSN, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string serial = bstrToAnsi(deviceSN);
  std::vector<tokenstore::ContainerState> list;
  if (!containers(serial, &list)) return giveText("", result);
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name);
  // A token without containers is read as well as one with: no error to explain.
  return giveText(joined(names), result);
}

HRESULT GenreqObject::IsContainerExist(BSTR deviceSN, BSTR container, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  KeyRef ref;
  tokenstore::ContainerState state;
  bool ok = enrol::containerRef(bstrToAnsi(deviceSN), bstrToAnsi(container), Usage::Signing, &ref,
                                &error_);
  if (ok) {
    const tokenstore::StoreResult r = tokenstore::containerState(ref, &state);
    enrol::storeError(r, ref, &error_);
    ok = r == tokenstore::StoreResult::Ok;
  }
  return status(ok, result);
}

HRESULT GenreqObject::DeleteContainer(BSTR deviceSN, BSTR container, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  KeyRef ref;
  bool ok = enrol::containerRef(bstrToAnsi(deviceSN), bstrToAnsi(container), Usage::Signing, &ref,
                                &error_) &&
            enrol::requireLogin(ref.serial, &error_);
  if (ok) {
    const tokenstore::StoreResult r = tokenstore::deleteContainer(ref);
    enrol::storeError(r, ref, &error_);
    ok = r == tokenstore::StoreResult::Ok;
  }
  return status(ok, result);
}

HRESULT GenreqObject::VerifyUserPin(BSTR deviceSN, BSTR pin, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  SecretText text(bstrToAnsi(pin));
  return status(enrol::verifyUserPin(bstrToAnsi(deviceSN), text.text(), &error_), result);
}

HRESULT GenreqObject::GetDeviceCount(int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  int32_t count = 0;
  for (const tokenstore::TokenInfo& t : tokenstore::listTokens())
    if (tokenstore::isPresent(t.serial)) ++count;
  return giveInt(count, result);
}

}  // namespace quenlida
