#pragma once
// INetonexCipher, the SM4 file cipher, and INetonexConvert, which turns its keys into text and
// back (see interfaces.h for the forms). A key is wiped from memory when its object goes.
#include <string>

#include "object_base.h"

namespace netonex {

class CipherObject final : public NetonexObject<INetonexCipher> {
 public:
  explicit CipherObject(const Flags& flags) : NetonexObject(flags) {}
  ~CipherObject() override;

  NETONEX_RESERVED(1)
  NETONEX_RESERVED(2)
  NETONEX_RESERVED(3)
  NETONEX_RESERVED(4)
  NETONEX_RESERVED(5)
  HRESULT get_Key(VARIANT* result) override;
  HRESULT put_Key(VARIANT key) override;
  HRESULT get_Iv(VARIANT* result) override;
  HRESULT put_Iv(VARIANT iv) override;
  NETONEX_RESERVED(10)
  NETONEX_RESERVED(11)
  HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  NETONEX_RESERVED(14)
  HRESULT get_Debug(int32_t* result) override;
  HRESULT put_Debug(int32_t value) override;
  HRESULT get_Quiet(int32_t* result) override;
  HRESULT put_Quiet(int32_t value) override;
  NETONEX_RESERVED(19)
  HRESULT LastErrorCode(int32_t* result) override { return lastCode(20, result); }
  NETONEX_RESERVED(21)
  HRESULT LastErrorText(BSTR* result) override { return lastText(22, result); }

 private:
  HRESULT run(bool encrypting, BSTR srcFile, BSTR dstFile, int32_t* result);

  std::string key_;
  std::string iv_;
};

class ConvertObject final : public NetonexObject<INetonexConvert> {
 public:
  explicit ConvertObject(const Flags& flags) : NetonexObject(flags) {}

  NETONEX_RESERVED(1)
  NETONEX_RESERVED(2)
  NETONEX_RESERVED(3)
  NETONEX_RESERVED(4)
  HRESULT KeyToText(VARIANT key, BSTR* result) override;
  NETONEX_RESERVED(6)
  NETONEX_RESERVED(7)
  HRESULT TextToKey(BSTR text, VARIANT* result) override;
};

}  // namespace netonex
