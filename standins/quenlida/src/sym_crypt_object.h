#pragma once
// ISymCryptX: symmetric encryption of data and files with the algorithm, key and IV set on the
// object (forms in cipher.h), and random bytes.
#include <string>

#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

class Cipher;

// The most random bytes one call gives; larger requests are refused, not served by halves.
constexpr int32_t kMaxRandomBytes = 65536;

class SymCryptObject final : public platform::com::server::DispatchObject<ISymCryptX> {
 public:
  ~SymCryptObject() override;

  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT SymAlg(BSTR alg) override;
  HRESULT Reserved3() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved4() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved5() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved6() override { return platform::com::E_NOTIMPL; }
  HRESULT SymKey(VARIANT key) override;
  HRESULT Reserved8() override { return platform::com::E_NOTIMPL; }
  HRESULT SymIv(VARIANT iv) override;
  HRESULT EncryptData(VARIANT data, VARIANT* result) override;
  HRESULT DecryptData(VARIANT data, VARIANT* result) override;
  HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT RandomBytes(int32_t length, VARIANT* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved16() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }

 private:
  struct Secret {
    std::string bytes;
    bool valid = true;
  };
  // A key or IV: a text is hexadecimal, a byte vector the bytes themselves.
  void setSecret(const VARIANT& v, Secret* secret, const char* what);
  HRESULT cryptData(bool encrypting, const VARIANT& data, VARIANT* result);
  HRESULT cryptFile(bool encrypting, BSTR srcFile, BSTR dstFile, int32_t* result);
  // Records the error and gives false when the settings cannot make a cipher.
  bool ready(Cipher* cipher);

  std::string alg_;
  Secret key_;
  Secret iv_;
  LastError error_;
};

}  // namespace quenlida
