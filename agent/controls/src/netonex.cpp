// Settings, signatures, verification, encryption and certificate choice of the NetONEX adapter.
#include "controls/netonex.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>

#include "netonex_blocks.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/base64.h"
#include "support/errors.h"

using namespace controls;
using namespace netonex_blocks;
using namespace netonex_com;
using tarnwick::kErrEnvOpen;
using tarnwick::kErrEnvSeal;
using tarnwick::kErrNoCertificate;
using tarnwick::kErrP7Load;
using tarnwick::kErrPkcs1Sign;
using tarnwick::kErrPkcs1Verify;
using tarnwick::kErrPkcs7Sign;

namespace {

constexpr int kSelectSigning = 33;
constexpr int kSelectEncryption = 17;
// PKCS#7 signing and the certificate cipher set the collection's debug flag whatever the setting
// says; the certificate's own flags still follow it.
constexpr int kCollectionDebugOn = 1;

std::string Base64(const std::string& data) { return tarnwick::CBase64().EncodeString(data); }
std::string Unbase64(const std::string& text) { return tarnwick::CBase64().DecodeString(text); }

struct Settings {
  int debug = 0;
  int quiet = 1;
  std::string sm4Iv;
};

// A version of the settings file: its inode, size and time of change. File times move in steps of
// some milliseconds, so only a version older than any step tells that the file is unchanged.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

bool SettledVersionOf(const std::string& path, FileVersion* version) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ageMs = (int64_t(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                        (int64_t(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
  *version = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return ageMs > 50;
}

// The settings as the file holds them. Every request makes an adapter, and reading the file for
// each of its settings cost a good part of a signing request; what was read is kept with the
// file's version, and read again when the file is another or was only just changed.
Settings SettingsOf(const std::string& cfg) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<FileVersion, Settings>> kept;
  FileVersion version;
  const bool settled = SettledVersionOf(cfg, &version);
  if (settled) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = kept.find(cfg);
    if (it != kept.end() && it->second.first == version) return it->second.second;
  }
  Settings s;
  s.debug = platform::profile::getString(cfg, "SYSTEM", "DEBUG", "0", 256) == "1" ? 1 : 0;
  s.quiet = platform::profile::getString(cfg, "SYSTEM", "QUIET", "1", 256) == "0" ? 0 : 1;
  s.sm4Iv = platform::profile::getString(cfg, "SYSTEM", "SM4IV", CNetOneX::kDefaultSm4Iv, 256);
  if (settled) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= 16) kept.clear();
    kept[cfg] = {version, s};
  }
  return s;
}

}  // namespace

CNetOneX::CNetOneX(RepairFn repair, const std::string& cfgFile) : repair_(std::move(repair)) {
  // Looked at for every request, so that a changed setting counts from the next one on.
  const std::string cfg = cfgFile.empty() ? platform::paths::toNativeFrom(
                                                platform::paths::programDir(), "config\\cfg.ini")
                                          : cfgFile;
  const Settings settings = SettingsOf(cfg);
  debug_ = settings.debug;
  quiet_ = settings.quiet;
  sm4Iv_ = settings.sm4Iv;
}

CNetOneX::~CNetOneX() = default;

int CNetOneX::Pkcs1(std::string& cert, std::string data, std::string& signData,
                    std::string& error) {
  const char* fn = "CNetOneX::Pkcs1";
  CTL_LOG(fn, "start, %zu bytes", data.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, &repair_, kErrInitControl, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDialog(fn, collection.get(), kSelectSigning, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    {
      Bstr result;
      Check(chosen->Pkcs1Sign(Variant::fromAnsi(data).get(), result.out()));
      signData = result.toAnsi();
    }
    cert = GetText(chosen.get(), &INetonexCertificate::Content);
    if (signData.empty()) return LastError(fn, chosen.get(), kErrPkcs1Sign, &error);
    CTL_LOG(fn, "signed, signature %zu bytes", signData.size());
    return 0;
  });
}

int CNetOneX::Pkcs1Verify(std::string certText, std::string lookupText, std::string data,
                          std::string signature, std::string& error) {
  const char* fn = "CNetOneX::Pkcs1Verify";
  CTL_LOG(fn, "start, %zu bytes, signature %zu bytes", data.size(), signature.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, &repair_, kErrInitControl, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (!certText.empty())
      Check(collection->CreateFromText(Bstr::fromAnsi(certText).get(), chosen.put()));
    else if (!lookupText.empty())
      Check(collection->Find(Bstr::fromAnsi(lookupText).get(), chosen.put()));
    if (!chosen) {
      if (int rc = ChooseByDialog(fn, collection.get(), kSelectSigning, &chosen)) return rc;
    }
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    int32_t r = 0;
    Check(chosen->Pkcs1Verify(Variant::fromAnsi(signature).get(),
                              Variant::fromAnsi(Base64(data)).get(), &r));
    if (r != 0) return LastError(fn, chosen.get(), kErrPkcs1Verify, &error);
    CTL_LOG(fn, "the signature verifies");
    return 0;
  });
}

int CNetOneX::GetCertSubject(std::string& subject, std::string& serial, std::string& notBefore,
                             std::string& notEnd, std::string& issuer, std::string& error) {
  (void)error;  // nothing of the control explains a failure here
  const char* fn = "CNetOneX::GetCertSubject";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, nullptr, kErrComInterface, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    CTL_LOG(fn, "the certificate dialog opens");
    ComPtr<INetonexCertificate> chosen;
    const int rc = ChooseByDialog(fn, collection.get(), kSelectSigning, &chosen);
    CTL_LOG(fn, "the certificate dialog closed, %d", rc);
    if (rc) return rc;
    subject = GetText(chosen.get(), &INetonexCertificate::Subject);
    serial = GetText(chosen.get(), &INetonexCertificate::SerialNumber);
    notBefore = GetText(chosen.get(), &INetonexCertificate::NotBefore);
    notEnd = GetText(chosen.get(), &INetonexCertificate::NotAfter);
    issuer = GetText(chosen.get(), &INetonexCertificate::Issuer);
    return 0;
  });
}

int CNetOneX::Pkcs7(std::string& cert, std::string data, std::string& signData,
                    std::string& error) {
  const char* fn = "CNetOneX::Pkcs7";
  CTL_LOG(fn, "start, %zu bytes", data.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, nullptr, kErrInitControl, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (CreateCollection(fn, clsid, &collection) != 0) {
      // Registered, yet not creatable: the library itself is what the repair puts back.
      Repair(fn, repair_);
      if (int rc = ResolveCollection(fn, nullptr, kErrInitControl, &clsid)) return rc;
      if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    }
    PutDebugUnchecked(collection.get(), kCollectionDebugOn);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDialog(fn, collection.get(), kSelectSigning, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    {
      Bstr result;
      Check(chosen->Pkcs7Sign(Variant::fromAnsi(data).get(), 0, result.out()));
      signData = result.toAnsi();
    }
    cert = GetText(chosen.get(), &INetonexCertificate::Content);
    if (signData.empty()) return LastError(fn, chosen.get(), kErrPkcs7Sign, &error);
    CTL_LOG(fn, "signed, signature %zu bytes", signData.size());
    return 0;
  });
}

int CNetOneX::Pkcs7Verify(std::string signature, const int* detached, std::string signedContent,
                          std::string& error) {
  const char* fn = "CNetOneX::Pkcs7Verify";
  CTL_LOG(fn, "start, signature %zu bytes", signature.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveMain(fn, &repair_, &clsid)) return rc;
    ComPtr<INetonexMain> main;
    if (int rc = CreateMain(fn, clsid, kErrMainObject, &main)) return rc;
    ComPtr<INetonexPkcs7Verifier> verifier;
    Check(main->Pkcs7Verifier(verifier.put()));
    if (!verifier) {
      CTL_LOG(fn, "the main object gives no verifier");
      return kErrComInterface;
    }
    verifier->put_Debug(debug_);  // the control's answer is not looked at
    VARIANT_BOOL loaded = platform::com::VARIANT_FALSE;
    Check(verifier->Load(Variant::fromAnsi(signature).get(), &loaded));
    if (!loaded) {
      const int32_t code = GetInt(verifier.get(), &INetonexPkcs7Verifier::LastErrorCode);
      error = GetText(verifier.get(), &INetonexPkcs7Verifier::LastErrorText);
      CTL_LOG(fn, "the signature cannot be loaded, code %d", code);
      return code != 0 ? code : kErrP7Load;
    }
    if (detached && *detached == 1)
      Check(verifier->put_SignedContent(Variant::fromAnsi(signedContent).get()));
    const int32_t r = GetInt(verifier.get(), &INetonexPkcs7Verifier::Verify);
    if (r != 0) {
      error = GetText(verifier.get(), &INetonexPkcs7Verifier::LastErrorText);
      CTL_LOG(fn, "the signature does not verify, code %d", r);
      return r;
    }
    CTL_LOG(fn, "the signature verifies");
    return 0;
  });
}

int CNetOneX::EncryptData(std::string data, std::string& encData, std::string& error) {
  const char* fn = "CNetOneX::EncryptData";
  CTL_LOG(fn, "start, %zu bytes", data.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, nullptr, kErrInitControl, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    PutDebugUnchecked(collection.get(), kCollectionDebugOn);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDialog(fn, collection.get(), kSelectEncryption, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    Bstr result;
    Check(chosen->Encrypt(Variant::fromAnsi(Base64(data)).get(), result.out()));
    encData = result.toAnsi();
    if (encData.empty()) return LastError(fn, chosen.get(), kErrEnvSeal, &error);
    CTL_LOG(fn, "encrypted, %zu bytes", encData.size());
    return 0;
  });
}

int CNetOneX::DecryptData(std::string data, std::string& result, int decodeBase64,
                          std::string& error) {
  const char* fn = "CNetOneX::DecryptData";
  CTL_LOG(fn, "start, %zu bytes", data.size());
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveCollection(fn, nullptr, kErrInitControl, &clsid)) return rc;
    ComPtr<INetonexCollection> collection;
    if (int rc = CreateCollection(fn, clsid, &collection)) return rc;
    PutDebugUnchecked(collection.get(), kCollectionDebugOn);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDialog(fn, collection.get(), kSelectEncryption, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    Bstr out;
    Check(chosen->Decrypt(Variant::fromAnsi(data).get(), out.out()));
    std::string r = out.toAnsi();
    WipeBstr(out.get());
    if (r.empty()) return LastError(fn, chosen.get(), kErrEnvOpen, &error);
    result = decodeBase64 == 1 ? Unbase64(r) : r;
    CTL_LOG(fn, "decrypted, %zu bytes", result.size());
    return 0;
  });
}

int CNetOneX::Base64Encode(std::string data, std::string& text) {
  return Guard("CNetOneX::Base64Encode", [&]() -> int {
    text = Base64(data);
    return 0;
  });
}

int CNetOneX::Base64Decode(std::string text, std::string& data) {
  return Guard("CNetOneX::Base64Decode", [&]() -> int {
    data = Unbase64(text);
    return 0;
  });
}

int CNetOneX::SelectCertificate(int certType, int defaultSelect, std::string& subject,
                                std::string& serialNumberHex, std::string& thumbprint,
                                std::string& content, std::string& keyId, std::string& notBefore,
                                std::string& notAfter, std::string& issuer,
                                std::string& issuerKeyId, std::string& error) {
  (void)error;  // nothing of the control explains a failure here
  const char* fn = "CNetOneX::SelectCertificate";
  CTL_LOG(fn, "start, certType %d, defaultSelect %d", certType, defaultSelect);
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    const int selection = certType == 1 ? kSelectSigning : certType == 2 ? kSelectEncryption : 1;
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDefault(fn, collection.get(), selection, defaultSelect, &chosen))
      return rc;
    INetonexCertificate* c = chosen.get();
    subject = GetText(c, &INetonexCertificate::Subject);
    serialNumberHex = GetText(c, &INetonexCertificate::SerialNumber);
    thumbprint = GetText(c, &INetonexCertificate::ThumbprintSHA1);
    content = GetText(c, &INetonexCertificate::Content);
    notBefore = GetText(c, &INetonexCertificate::NotBefore);
    notAfter = GetText(c, &INetonexCertificate::NotAfter);
    issuer = GetText(c, &INetonexCertificate::Issuer);
    auto extension = [&](const char* oid) {
      Bstr text;
      Check(c->ExtensionText(Bstr::fromAnsi(oid).get(), 0, text.out()));
      return text.toAnsi();
    };
    issuerKeyId = extension("2.5.29.35");
    keyId = extension("2.5.29.14");
    return 0;
  });
}

int CNetOneX::SkfTokenInfo(std::string& name, std::string& manufacturer, std::string& serialNumber,
                           std::string& hwVersion, std::string& firmwareVersion,
                           std::string& providerModuleName, std::string& error) {
  const char* fn = "CNetOneX::SkfTokenInfo";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    CLSID clsid{};
    if (int rc = ResolveMain(fn, nullptr, &clsid)) return rc;
    ComPtr<INetonexMain> main;
    if (int rc = CreateMain(fn, clsid, kErrComInterface, &main)) return rc;
    ComPtr<INetonexSkf> skf;
    Check(main->Skf(skf.put()));
    if (!skf) {
      CTL_LOG(fn, "the main object gives no token access");
      return kErrComInterface;
    }
    ComPtr<INetonexToken> token;
    Check(skf->FirstToken(token.put()));
    if (!token) {
      const int32_t code = GetInt(skf.get(), &INetonexSkf::LastErrorCode);
      error = GetText(skf.get(), &INetonexSkf::LastErrorText);
      CTL_LOG(fn, "no token, code %d", code);
      return code != 0 ? code : kErrNoCertificate;
    }
    name = GetText(token.get(), &INetonexToken::Name);
    manufacturer = GetText(token.get(), &INetonexToken::Manufacturer);
    serialNumber = GetText(token.get(), &INetonexToken::SerialNumber);
    hwVersion = GetText(token.get(), &INetonexToken::HWVersion);
    firmwareVersion = GetText(token.get(), &INetonexToken::FirmwareVersion);
    providerModuleName = GetText(token.get(), &INetonexToken::ProviderModuleName);
    return 0;
  });
}
