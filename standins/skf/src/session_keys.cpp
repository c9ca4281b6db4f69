// Session keys: SM4 in ECB and CBC, in one step or in parts, with PKCS#5 padding when the caller
// asks for it. Each step is worked out on a copy of the key's state, which moves on only once the
// output was handed over, so a length query or a short buffer can be followed by the same call.
#include <cstring>

#include "check.h"
#include "exports.h"
#include "sm4.h"
#include "tokens.h"
#include "vendor.h"

using namespace skfstandin;

namespace {

enum class Step { Whole, Update, Final };

constexpr ULONG kNoPadding = 0, kPkcs5Padding = 1;

ULONG initCipher(const char* function, CipherPhase phase, HANDLE hKey,
                 const BLOCKCIPHERPARAM& param) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call(function);
  call.handle("hKey", hKey).number("IVLen", param.IVLen).number("PaddingType", param.PaddingType);
  Object* object = nullptr;
  if (ULONG rv = checkHandle(call, hKey, Kind::SessionKey, &object)) return call.done(rv);
  SessionKey& key = object->cipher;
  const bool cbc = key.algorithm == SGD_SM4_CBC;
  if ((param.PaddingType != kNoPadding && param.PaddingType != kPkcs5Padding) ||
      (cbc && param.IVLen != kSm4Block))
    return call.done(SAR_INVALIDPARAMERR);
  key.phase = phase;
  key.padding = param.PaddingType == kPkcs5Padding;
  key.iv = cbc ? std::string(reinterpret_cast<const char*>(param.IV), kSm4Block) : std::string();
  key.pending.clear();
  return call.done(SAR_OK);
}

// The plain text of decrypted blocks without their PKCS#5 padding; false when it is malformed.
bool unpad(std::string* text) {
  if (text->empty()) return false;
  const unsigned char n = static_cast<unsigned char>(text->back());
  if (n < 1 || n > kSm4Block || n > text->size()) return false;
  for (size_t i = text->size() - n; i < text->size(); ++i)
    if (static_cast<unsigned char>((*text)[i]) != n) return false;
  text->resize(text->size() - n);
  return true;
}

ULONG cipherStep(const char* function, CipherPhase phase, Step step, HANDLE hKey, const BYTE* in,
                 ULONG inLen, BYTE* out, ULONG* outLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call(function);
  call.handle("hKey", hKey).number("inLen", inLen).pointer("out", out);
  Object* object = nullptr;
  if (ULONG rv = checkHandle(call, hKey, Kind::SessionKey, &object)) return call.done(rv);
  SessionKey& key = object->cipher;
  if (key.phase != phase) return call.done(SAR_NOTINITIALIZEERR);
  if (!outLen || (!in && inLen > 0)) return call.done(SAR_INVALIDPARAMERR);
  const bool encrypt = phase == CipherPhase::Encrypt;
  std::string data = step == Step::Whole ? std::string() : key.pending;
  if (in) data.append(reinterpret_cast<const char*>(in), inLen);
  std::string blocks, rest;
  if (step == Step::Update) {
    size_t whole = data.size() / kSm4Block * kSm4Block;
    // The last block may be the one that carries the padding: it waits for the final step.
    if (!encrypt && key.padding && whole == data.size() && whole > 0) whole -= kSm4Block;
    blocks = data.substr(0, whole);
    rest = data.substr(whole);
  } else {
    if (encrypt && key.padding) {
      const size_t pad = kSm4Block - data.size() % kSm4Block;
      data.append(pad, char(pad));
    }
    if (data.size() % kSm4Block != 0 || (!encrypt && key.padding && data.empty()))
      return call.done(SAR_INDATALENERR);
    blocks = std::move(data);
  }
  std::string iv = key.iv, result;
  if (!sm4Blocks(encrypt, key.algorithm == SGD_SM4_CBC, key.key, &iv, blocks, &result))
    return call.done(SAR_FAIL);
  if (!encrypt && key.padding && step != Step::Update && !unpad(&result))
    return call.done(SAR_DECRYPTPADERR);
  const ULONG rv = bytesOut(result, out, outLen);
  call.out("*outLen", *outLen);
  if (rv != SAR_OK || !out) return call.done(rv);
  if (step == Step::Update) {
    key.iv = iv;
    key.pending = rest;
  } else {
    key.phase = CipherPhase::None;
    key.pending.clear();
  }
  return call.done(SAR_OK);
}

}  // namespace

extern "C" ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_SetSymmKey");
  call.handle("hDev", hDev).number("ulAlgID", ulAlgID);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  if (!pbKey || !phKey) return call.done(SAR_INVALIDPARAMERR);
  if (ulAlgID != SGD_SM4_ECB && ulAlgID != SGD_SM4_CBC) return call.done(SAR_NOTSUPPORTYETERR);
  Object* key = openObject(Kind::SessionKey, device->serial, hDev);
  key->cipher.algorithm = ulAlgID;
  key->cipher.key.assign(reinterpret_cast<const char*>(pbKey), kSm4Block);
  *phKey = handleOf(key);
  call.outText("*phKey", handleText(*phKey));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return initCipher("SKF_EncryptInit", CipherPhase::Encrypt, hKey, EncryptParam);
}

extern "C" ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                    BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
  return cipherStep("SKF_Encrypt", CipherPhase::Encrypt, Step::Whole, hKey, pbData, ulDataLen,
                    pbEncryptedData, pulEncryptedLen);
}

extern "C" ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                          BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
  return cipherStep("SKF_EncryptUpdate", CipherPhase::Encrypt, Step::Update, hKey, pbData,
                    ulDataLen, pbEncryptedData, pulEncryptedLen);
}

extern "C" ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData,
                                         ULONG* pulEncryptedDataLen) {
  return cipherStep("SKF_EncryptFinal", CipherPhase::Encrypt, Step::Final, hKey, nullptr, 0,
                    pbEncryptedData, pulEncryptedDataLen);
}

extern "C" ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return initCipher("SKF_DecryptInit", CipherPhase::Decrypt, hKey, DecryptParam);
}

extern "C" ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                    BYTE* pbData, ULONG* pulDataLen) {
  return cipherStep("SKF_Decrypt", CipherPhase::Decrypt, Step::Whole, hKey, pbEncryptedData,
                    ulEncryptedLen, pbData, pulDataLen);
}

extern "C" ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                          BYTE* pbData, ULONG* pulDataLen) {
  return cipherStep("SKF_DecryptUpdate", CipherPhase::Decrypt, Step::Update, hKey, pbEncryptedData,
                    ulEncryptedLen, pbData, pulDataLen);
}

extern "C" ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData,
                                         ULONG* pulDecryptedDataLen) {
  return cipherStep("SKF_DecryptFinal", CipherPhase::Decrypt, Step::Final, hKey, nullptr, 0,
                    pbDecryptedData, pulDecryptedDataLen);
}

// Session keys and digests; devices, applications and containers have their own closing calls.
extern "C" ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_CloseHandle");
  call.handle("hHandle", hHandle);
  Object* object = nullptr;
  const Kind kind = findObject(hHandle, Kind::Digest) ? Kind::Digest : Kind::SessionKey;
  if (ULONG rv = checkRelease(call, hHandle, kind, &object)) return call.done(rv);
  closeObject(object);
  return call.done(SAR_OK);
}
