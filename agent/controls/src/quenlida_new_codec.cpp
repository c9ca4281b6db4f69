// Base64, hash, cipher, random and the dialogs of the Quenlida adapter.
#include <algorithm>

#include "control_call.h"
#include "controls/quenlida_new.h"
#include "platform/com/runtime.h"
#include "platform/dialog/dialog.h"
#include "quenlida_interfaces.h"
#include "support/base64.h"
#include "support/log.h"
#include "support/textconv.h"
#include "support/user.h"

using namespace controls;
using quenlida_com::IBase64X;
using quenlida_com::IFileX;
using quenlida_com::IHashX;
using quenlida_com::ISymCryptX;
using tarnwick::kErrChoiceCancelled;
using tarnwick::kErrHashFile;
using tarnwick::kErrHashString;
using tarnwick::kErrOpenFile;
using tarnwick::kErrRandom;
using tarnwick::kErrSymDecryptFile;
using tarnwick::kErrSymEncrypt;

namespace {

constexpr const char* kTextEncryptFail = "ERR_QUENLIDA_ENCRYPT_DATA_FAIL";

enum class Base64Op { kEncode, kEncodeUtf8, kDecode, kDecodeUtf8 };

// The agent's own codec, answering when the control cannot.
std::string LocalBase64(Base64Op op, const std::string& data) {
  tarnwick::CBase64 codec;
  tarnwick::CUser user;
  switch (op) {
    case Base64Op::kEncode:
      return codec.EncodeString(data);
    case Base64Op::kEncodeUtf8:
      return codec.EncodeString(user.AnsiToUtf8(data));
    case Base64Op::kDecode:
      return codec.DecodeString(data);
    case Base64Op::kDecodeUtf8:
      return user.Utf8ToAnsi(codec.DecodeString(data));
  }
  return std::string();
}

using Base64Method = HRESULT (IBase64X::*)(BSTR, BSTR*);

Base64Method ControlMethod(Base64Op op) {
  switch (op) {
    case Base64Op::kEncode:
      return &IBase64X::EncodeString;
    case Base64Op::kEncodeUtf8:
      return &IBase64X::EncodeUtf8String;
    case Base64Op::kDecode:
      return &IBase64X::DecodeString;
    case Base64Op::kDecodeUtf8:
      break;
  }
  return &IBase64X::DecodeUtf8String;
}

int TryBase64(const char* fn, Base64Op op, const std::string& data, std::string& output,
              std::string& errText) {
  ComPtr<IBase64X> codec;
  if (CreateObject(fn, &codec) != 0) {
    CTL_LOG(fn, "no Base64 object, the agent's codec answers");
    output = LocalBase64(op, data);
    platform::com::CoFreeUnusedLibraries();
    return 0;
  }
  return Guard(
      fn,
      [&]() -> int {
        std::string out = GetTextArg(codec.get(), ControlMethod(op), data);
        int code = 0;
        std::string err;
        const bool encoding = op == Base64Op::kEncode || op == Base64Op::kEncodeUtf8;
        // An empty decoding may be the control's failure: both decodings ask it, so that a
        // failure is never answered as an empty success.
        if (out.empty() && !encoding) {
          code = GetInt(codec.get(), &IBase64X::LastErrorCode);
          err = GetText(codec.get(), &IBase64X::LastErrorText);
        } else if (out.empty() && encoding && !data.empty()) {
          // Data that is not empty never has an empty Base64 text: the control failed without
          // saying so, and an empty answer would pass for a good one.
          CTL_LOG(fn, "control gave no Base64 text for %zu bytes, the agent's codec answers",
                  data.size());
          out = LocalBase64(op, data);
        }
        codec.reset();
        platform::com::CoFreeUnusedLibraries();
        output = out;
        if (code != 0 || !err.empty()) errText = err;
        if (code != 0) CTL_LOG(fn, "control failed, code %d", code);
        return code;
      },
      [&] {
        output = LocalBase64(op, data);
        return 0;
      },
      "the agent's codec answers");
}

// A decoding answers a text: bytes that are none (a key, a picture, a text of another code page)
// would reach the page as replacement characters and pass for what was encoded. The control
// cannot say so, as it hands back its text already converted; the agent's own codec looks first.
bool DecodesToText(Base64Op op, const std::string& data) {
  if (op != Base64Op::kDecode && op != Base64Op::kDecodeUtf8) return true;
  const std::string bytes = tarnwick::CBase64().DecodeString(data);
  return op == Base64Op::kDecode ? tarnwick::IsAnsiText(bytes)
                                 : tarnwick::IsUtf8TextOfCodePage(bytes);
}

int RunBase64(const char* fn, Base64Op op, const std::string& data, std::string& output,
              std::string& errText) {
  if (!DecodesToText(op, data)) {
    CTL_LOG(fn, "decoded bytes are no text, %zu Base64 characters", data.size());
    return tarnwick::kErrNotUtf8;
  }
  // Only the agent's own codec can throw past TryBase64 (out of memory): no control is to blame.
  return Guard(
      fn, [&] { return TryBase64(fn, op, data, output, errText); }, [] { return int{kErrUnknown}; },
      "in the agent's codec");
}

std::string ToSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

int CQuenlidaNew::Base64EncodeString(std::string data, std::string& output, std::string& errText) {
  return RunBase64("CQuenlidaNew::Base64EncodeString", Base64Op::kEncode, data, output, errText);
}

int CQuenlidaNew::Base64DecodeString(std::string data, std::string& output, std::string& errText) {
  return RunBase64("CQuenlidaNew::Base64DecodeString", Base64Op::kDecode, data, output, errText);
}

int CQuenlidaNew::Base64EncodeUtf8String(std::string data, std::string& output,
                                         std::string& errText) {
  return RunBase64("CQuenlidaNew::Base64EncodeUtf8String", Base64Op::kEncodeUtf8, data, output,
                   errText);
}

int CQuenlidaNew::Base64DecodeUtf8String(std::string data, std::string& output,
                                         std::string& errText) {
  return RunBase64("CQuenlidaNew::Base64DecodeUtf8String", Base64Op::kDecodeUtf8, data, output,
                   errText);
}

int CQuenlidaNew::Hash(const char* fn, bool file, const std::string& input, const std::string& alg,
                       std::string& hash, std::string& errText) {
  return Guard(fn, [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    ComPtr<IHashX> hasher;
    if (CreateObject(fn, &hasher) != 0) return kErrInitControl;
    if (!alg.empty()) PutText(hasher.get(), &IHashX::HashAlg, alg);
    Bstr result;
    if (file)
      Check(hasher->HashFile(Bstr::fromAnsi(input).get(), result.out()));
    else
      Check(hasher->HashString(Variant::fromAnsi(input).get(), result.out()));
    std::string out = result.toAnsi();
    if (out.empty()) {
      std::string err;
      const int code =
          file ? Explain(hasher.get(), kErrHashFile, "ERR_QUENLIDA_HASH_FILE_ERR", &err)
               : Explain(hasher.get(), kErrHashString, "ERR_QUENLIDA_HASH_STRING_ERR", &err);
      CTL_LOG(fn, "hash failed, code %d", code);
      errText = err;
      return code;
    }
    hash = out;
    return 0;
  });
}

int CQuenlidaNew::HashString(std::string data, std::string alg, std::string& hash,
                             std::string& errText) {
  TW_LOG("CQuenlidaNew::HashString", "start, %zu bytes, alg \"%s\"", data.size(), alg.c_str());
  return Hash("CQuenlidaNew::HashString", false, data, alg, hash, errText);
}

int CQuenlidaNew::HashFile(std::string srcFile, std::string alg, std::string& hash,
                           std::string& errText) {
  TW_LOG("CQuenlidaNew::HashFile", "start, file \"%s\", alg \"%s\"", srcFile.c_str(), alg.c_str());
  return Hash("CQuenlidaNew::HashFile", true, srcFile, alg, hash, errText);
}

namespace {

// The common start of the four cipher operations: algorithm, key and IV. The key and IV are set
// even when empty, so the control never works with the values of an earlier call.
void PrepareCipher(ISymCryptX* cipher, const std::string& alg, const std::string& key,
                   const std::string& iv) {
  if (!alg.empty()) PutText(cipher, &ISymCryptX::SymAlg, alg);
  {
    SecretVariant secret(key);
    Check(cipher->SymKey(secret.get()));
  }
  SecretVariant secret(iv);
  Check(cipher->SymIv(secret.get()));
}

}  // namespace

int CQuenlidaNew::Crypt(const char* fn, bool encrypting, const std::string& data,
                        const std::string& alg, const std::string& key, const std::string& iv,
                        std::string& result, std::string& errText) {
  return Guard(fn, [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    ComPtr<ISymCryptX> cipher;
    if (CreateObject(fn, &cipher) != 0) return kErrInitControl;
    PrepareCipher(cipher.get(), alg, key, iv);
    ComPtr<IBase64X> codec;
    std::string out;
    if (encrypting) {
      Variant cipherBytes;
      Check(cipher->EncryptData(Variant::fromAnsi(data).get(), cipherBytes.out()));
      if (CreateObject(fn, &codec) != 0) return kErrInitControl;
      out = [&] {
        Bstr text;
        Check(codec->EncodeBytes(cipherBytes.get(), text.out()));
        return text.toAnsi();
      }();
    } else {
      if (CreateObject(fn, &codec) != 0) return kErrInitControl;
      Variant cipherBytes, plain;
      Check(codec->DecodeToBytes(Bstr::fromAnsi(data).get(), cipherBytes.out()));
      Check(cipher->DecryptData(cipherBytes.get(), plain.out()));
      Bstr text, decoded;
      Check(codec->EncodeBytes(plain.get(), text.out()));
      Check(codec->DecodeString(text.get(), decoded.out()));
      out = decoded.toAnsi();
    }
    if (out.empty()) {
      std::string err;
      const int code = Explain(cipher.get(), kErrSymEncrypt, kTextEncryptFail, &err);
      CTL_LOG(fn, "cipher failed, code %d", code);
      errText = err;
      return code;
    }
    CTL_LOG(fn, "done, %zu bytes in, %zu bytes out", data.size(), out.size());
    result = out;
    return 0;
  });
}

int CQuenlidaNew::EncryptBytes(std::string data, std::string alg, const std::string& key,
                               const std::string& iv, std::string& encryptData,
                               std::string& errText) {
  TW_LOG("CQuenlidaNew::EncryptBytes", "start, %zu bytes, alg \"%s\"", data.size(), alg.c_str());
  return Crypt("CQuenlidaNew::EncryptBytes", true, data, alg, key, iv, encryptData, errText);
}

int CQuenlidaNew::DecryptBytes(std::string data, std::string alg, const std::string& key,
                               const std::string& iv, std::string& decryptData,
                               std::string& errText) {
  TW_LOG("CQuenlidaNew::DecryptBytes", "start, %zu bytes, alg \"%s\"", data.size(), alg.c_str());
  return Crypt("CQuenlidaNew::DecryptBytes", false, data, alg, key, iv, decryptData, errText);
}

int CQuenlidaNew::CryptFile(const char* fn, bool encrypting, const std::string& srcFile,
                            const std::string& dstFile, const std::string& alg,
                            const std::string& key, const std::string& iv, std::string& errText) {
  CTL_LOG(fn, "start, \"%s\" to \"%s\", alg \"%s\"", srcFile.c_str(), dstFile.c_str(), alg.c_str());
  return Guard(fn, [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    ComPtr<ISymCryptX> cipher;
    if (CreateObject(fn, &cipher) != 0) return kErrInitControl;
    PrepareCipher(cipher.get(), alg, key, iv);
    int32_t r = 0;
    const Bstr src = Bstr::fromAnsi(srcFile), dst = Bstr::fromAnsi(dstFile);
    Check(encrypting ? cipher->EncryptFile(src.get(), dst.get(), &r)
                     : cipher->DecryptFile(src.get(), dst.get(), &r));
    if (r != 0) {
      std::string err;
      const int code = encrypting ? Explain(cipher.get(), kErrSymEncrypt, kTextEncryptFail, &err)
                                  : Explain(cipher.get(), kErrSymDecryptFile,
                                            "ERR_QUENLIDA_DECRYPT_FILE_FAIL", &err);
      CTL_LOG(fn, "failed, result %d, code %d", r, code);
      errText = err;
      return code;
    }
    return 0;
  });
}

int CQuenlidaNew::EncryptFileA(std::string srcFile, std::string dstFile, std::string alg,
                               const std::string& key, const std::string& iv,
                               std::string& errText) {
  return CryptFile("CQuenlidaNew::EncryptFileA", true, srcFile, dstFile, alg, key, iv, errText);
}

int CQuenlidaNew::DecryptFileA(std::string srcFile, std::string dstFile, std::string alg,
                               const std::string& key, const std::string& iv,
                               std::string& errText) {
  return CryptFile("CQuenlidaNew::DecryptFileA", false, srcFile, dstFile, alg, key, iv, errText);
}

int CQuenlidaNew::GenerateRandom(int length, std::string& base64, std::string& hex,
                                 std::string& errText) {
  TW_LOG("CQuenlidaNew::GenerateRandom", "start, %d bytes", length);
  // Bounded here, whatever the control would attempt: a page must not make the agent allocate
  // and answer an arbitrary amount.
  if (length < 1 || length > kMaxRandomLength) {
    TW_LOG("CQuenlidaNew::GenerateRandom", "length %d refused", length);
    errText = tarnwick::AnsiText(
        ("随机数长度须在1到" + std::to_string(kMaxRandomLength) + "字节之间").c_str());
    return kErrRandom;
  }
  return Guard("CQuenlidaNew::GenerateRandom", [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    ComPtr<ISymCryptX> cipher;
    if (CreateObject("CQuenlidaNew::GenerateRandom", &cipher) != 0) return kErrInitControl;
    Variant bytes;
    Check(cipher->RandomBytes(length, bytes.out()));
    ComPtr<IBase64X> codec;
    if (CreateObject("CQuenlidaNew::GenerateRandom", &codec) != 0) return kErrInitControl;
    Bstr text;
    Check(codec->EncodeBytes(bytes.get(), text.out()));
    const std::string b64 = text.toAnsi();
    const std::string hexText = GetTextArg(codec.get(), &IBase64X::Base64ToHex, b64);
    std::string err;
    int code = 0;
    if (b64.empty())
      code = Explain(cipher.get(), kErrSymEncrypt, kTextEncryptFail, &err);
    else if (hexText.empty())
      // Both forms are answered; one missing is as much a failure as both.
      code = Explain(codec.get(), kErrSymEncrypt, kTextEncryptFail, &err);
    if (code != 0) {
      TW_LOG("CQuenlidaNew::GenerateRandom", "failed, code %d", code);
      errText = err;
      return code;
    }
    base64 = b64;
    hex = hexText;
    return 0;
  });
}

int CQuenlidaNew::SelectFolderDialog(std::string title, std::string& filePath,
                                     std::string& errText) {
  TW_LOG("CQuenlidaNew::SelectFolderDialog", "start");
  return Guard("CQuenlidaNew::SelectFolderDialog", [&]() -> int {
    if (title.empty()) title = "选择目录";
    std::string path;
    if (!platform::dialog::browseForFolder(title, &path) || path.empty()) {
      TW_LOG("CQuenlidaNew::SelectFolderDialog", "no folder chosen");
      errText = tarnwick::GetErrorMsg(kErrChoiceCancelled);
      return kErrChoiceCancelled;
    }
    filePath = ToSlashes(path);
    return 0;
  });
}

int CQuenlidaNew::OpenFileDialogEx(std::string title, std::string filterDesc,
                                   std::string filterSpec, std::string& filePath,
                                   std::string& errText) {
  TW_LOG("CQuenlidaNew::OpenFileDialogEx", "start");
  return Guard("CQuenlidaNew::OpenFileDialogEx", [&]() -> int {
    ComPtr<IFileX> dialog;
    if (CreateObject("CQuenlidaNew::OpenFileDialogEx", &dialog) != 0) return kErrInitControl;
    Bstr result;
    Check(dialog->OpenFileDialog(Bstr::fromAnsi(title).get(), Bstr::fromAnsi(filterDesc).get(),
                                 Bstr::fromAnsi(filterSpec).get(), result.out()));
    const std::string path = result.toAnsi();
    if (path.empty()) {
      std::string err;
      const int code =
          Explain(dialog.get(), kErrOpenFile, tarnwick::GetErrorMsg(kErrOpenFile).c_str(), &err);
      TW_LOG("CQuenlidaNew::OpenFileDialogEx", "no file chosen, code %d", code);
      errText = err;
      return code;
    }
    filePath = path;
    return 0;
  });
}
