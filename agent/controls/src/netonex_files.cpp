// File signatures, envelopes and the SM4 file cipher of the NetONEX adapter.
#include <cstdio>

#include "controls/netonex.h"
#include "netonex_blocks.h"
#include "platform/paths.h"
#include "support/base64.h"
#include "support/errors.h"

using namespace controls;
using namespace netonex_blocks;
using namespace netonex_com;
using tarnwick::kErrEmptySymKey;
using tarnwick::kErrEnvOpen;
using tarnwick::kErrEnvSeal;
using tarnwick::kErrFileSign;

namespace {

constexpr int kSelectSigning = 33;
constexpr int kSelectEncryption = 17;

// The certificate of an envelope: the one its text names, else the user's choice.
int ChooseRecipient(const char* fn, INetonexCollection* collection, const std::string& cert,
                    ComPtr<INetonexCertificate>* chosen) {
  return cert.empty() ? ChooseByDialog(fn, collection, kSelectEncryption, chosen)
                      : ChooseByText(fn, collection, cert, chosen);
}

// The cipher object of the main object, with its flags; 0 or the code of the failed step.
int OpenCipher(const char* fn, ComPtr<INetonexMain>* main, ComPtr<INetonexCipher>* cipher) {
  CLSID clsid{};
  if (int rc = ResolveMain(fn, nullptr, &clsid)) return rc;
  if (int rc = CreateMain(fn, clsid, kErrMainObject, main)) return rc;
  Check((*main)->Cipher(cipher->put()));
  if (*cipher) return 0;
  CTL_LOG(fn, "the main object gives no cipher");
  return kErrComInterface;
}

int FileResult(const char* fn, INetonexCertificate* cert, int32_t r, std::string* error) {
  if (r == 0) return 0;
  *error = GetText(cert, &INetonexCertificate::LastErrorText);
  CTL_LOG(fn, "the control failed, code %d", r);
  return r;
}

}  // namespace

int CNetOneX::Pkcs1File(std::string filePath, int defaultSelect, std::string& cert,
                        std::string& signData, std::string& error) {
  const char* fn = "CNetOneX::Pkcs1File";
  CTL_LOG(fn, "start, defaultSelect %d", defaultSelect);
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByDefault(fn, collection.get(), kSelectSigning, defaultSelect, &chosen))
      return rc;
    cert = GetText(chosen.get(), &INetonexCertificate::Content);
    signData = GetTextArg(chosen.get(), &INetonexCertificate::Pkcs1SignFile, filePath);
    if (signData.empty()) return LastError(fn, chosen.get(), kErrFileSign, &error);
    CTL_LOG(fn, "signed, signature %zu bytes", signData.size());
    return 0;
  });
}

int CNetOneX::Pkcs1FileVerify(std::string filePath, std::string signature, std::string cert,
                              std::string& error) {
  const char* fn = "CNetOneX::Pkcs1FileVerify";
  CTL_LOG(fn, "start, signature %zu bytes", signature.size());
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseByText(fn, collection.get(), cert, &chosen)) return rc;
    int32_t r = 0;
    Check(chosen->Pkcs1VerifyFile(Variant::fromAnsi(signature).get(),
                                  Bstr::fromAnsi(filePath).get(), &r));
    return FileResult(fn, chosen.get(), r, &error);
  });
}

int CNetOneX::EnvSeal(std::string data, std::string cert, std::string& envelope,
                      std::string& error) {
  const char* fn = "CNetOneX::EnvSeal";
  CTL_LOG(fn, "start, %zu bytes", data.size());
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseRecipient(fn, collection.get(), cert, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    Bstr result;
    Check(chosen->EnvSeal(Variant::fromAnsi(tarnwick::CBase64().EncodeString(data)).get(),
                          result.out()));
    envelope = result.toAnsi();
    if (envelope.empty()) return LastError(fn, chosen.get(), kErrEnvSeal, &error);
    CTL_LOG(fn, "sealed, %zu bytes", envelope.size());
    return 0;
  });
}

int CNetOneX::EnvOpen(std::string envelope, std::string cert, std::string& data, int base64Result,
                      std::string& error) {
  const char* fn = "CNetOneX::EnvOpen";
  CTL_LOG(fn, "start, %zu bytes", envelope.size());
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    Check(collection->put_Debug(debug_));
    Check(collection->put_Quiet(quiet_));
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseRecipient(fn, collection.get(), cert, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    Bstr out;
    Check(chosen->EnvOpen(Variant::fromAnsi(envelope).get(), out.out()));
    const std::string r = out.toAnsi();
    WipeBstr(out.get());
    if (r.empty()) return LastError(fn, chosen.get(), kErrEnvOpen, &error);
    data = base64Result == 0 ? tarnwick::CBase64().DecodeString(r) : r;
    CTL_LOG(fn, "opened, %zu bytes", data.size());
    return 0;
  });
}

int CNetOneX::EnvSealFile(std::string srcFile, std::string cert, std::string dstFile,
                          std::string& error) {
  const char* fn = "CNetOneX::EnvSealFile";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseRecipient(fn, collection.get(), cert, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    int32_t r = 0;
    Check(chosen->EnvSealFile(Bstr::fromAnsi(srcFile).get(), Bstr::fromAnsi(dstFile).get(), &r));
    return FileResult(fn, chosen.get(), r, &error);
  });
}

int CNetOneX::EnvOpenFile(std::string srcFile, std::string cert, std::string dstFile,
                          std::string& error) {
  const char* fn = "CNetOneX::EnvOpenFile";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCollection> collection;
    if (int rc = OpenMainCollection(fn, &main, &collection)) return rc;
    PutDebugUnchecked(collection.get(), debug_);
    ComPtr<INetonexCertificate> chosen;
    if (int rc = ChooseRecipient(fn, collection.get(), cert, &chosen)) return rc;
    SetCertificateFlags(chosen.get(), debug_, quiet_);
    int32_t r = 0;
    Check(chosen->EnvOpenFile(Bstr::fromAnsi(srcFile).get(), Bstr::fromAnsi(dstFile).get(), &r));
    return FileResult(fn, chosen.get(), r, &error);
  });
}

int CNetOneX::Sm4EncFile(std::string srcFile, std::string dstFile, std::string& key,
                         std::string& error) {
  const char* fn = "CNetOneX::Sm4EncFile";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCipher> cipher;
    if (int rc = OpenCipher(fn, &main, &cipher)) return rc;
    cipher->put_Debug(debug_);  // the control's answer is not looked at
    Check(cipher->put_Quiet(quiet_));
    Check(cipher->put_Iv(Variant::fromAnsi(sm4Iv_).get()));
    int32_t r = 0;
    Check(cipher->EncryptFile(Bstr::fromAnsi(srcFile).get(), Bstr::fromAnsi(dstFile).get(), &r));
    if (r != 0) {
      error = GetText(cipher.get(), &INetonexCipher::LastErrorText);
      CTL_LOG(fn, "the control failed, code %d", r);
      return r;
    }
    ComPtr<INetonexConvert> convert;
    Check(main->Convert(convert.put()));
    std::string text;
    if (convert) {
      Variant value;
      Check(cipher->get_Key(value.out()));
      Bstr out;
      Check(convert->KeyToText(value.get(), out.out()));
      text = out.toAnsi();
      WipeBstr(out.get());
    }
    if (text.empty()) {
      // Without its key the encrypted file can never be read again: it is no result.
      const std::string native = platform::paths::toNative(dstFile);
      std::remove(native.c_str());
      error = tarnwick::GetErrorMsg(kErrEmptySymKey);
      CTL_LOG(fn, "the control gave no key (conversion object %s); the file is removed",
              convert ? "given" : "missing");
      return kErrEmptySymKey;
    }
    key = text;
    CTL_LOG(fn, "encrypted");
    return 0;
  });
}

int CNetOneX::Sm4DecFile(std::string srcFile, std::string dstFile, std::string key,
                         std::string& error) {
  const char* fn = "CNetOneX::Sm4DecFile";
  CTL_LOG(fn, "start");
  return Guard(fn, [&]() -> int {
    ComPtr<INetonexMain> main;
    ComPtr<INetonexCipher> cipher;
    if (int rc = OpenCipher(fn, &main, &cipher)) return rc;
    ComPtr<INetonexConvert> convert;
    Check(main->Convert(convert.put()));
    if (!convert) {
      CTL_LOG(fn, "the main object gives no conversion object");
      return kErrComInterface;
    }
    cipher->put_Debug(debug_);  // the control's answer is not looked at
    Check(cipher->put_Quiet(quiet_));
    Check(cipher->put_Iv(Variant::fromAnsi(sm4Iv_).get()));
    {
      SecretBstr text(key);
      Variant value;
      Check(convert->TextToKey(text.get(), value.out()));
      Check(cipher->put_Key(value.get()));
    }
    int32_t r = 0;
    Check(cipher->DecryptFile(Bstr::fromAnsi(srcFile).get(), Bstr::fromAnsi(dstFile).get(), &r));
    if (r != 0) {
      error = GetText(cipher.get(), &INetonexCipher::LastErrorText);
      CTL_LOG(fn, "the control failed, code %d", r);
      return r;
    }
    CTL_LOG(fn, "decrypted");
    return 0;
  });
}
