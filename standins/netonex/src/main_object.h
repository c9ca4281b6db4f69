#pragma once
// INetonexMain: the control's entry object; each property hands out a new object of its kind.
#include "object_base.h"

namespace netonex {

class MainObject final : public NetonexObject<INetonexMain> {
 public:
  HRESULT Convert(INetonexConvert** result) override;
  NETONEX_RESERVED(2)
  HRESULT Collection(INetonexCollection** result) override;
  NETONEX_RESERVED(4)
  NETONEX_RESERVED(5)
  NETONEX_RESERVED(6)
  NETONEX_RESERVED(7)
  NETONEX_RESERVED(8)
  NETONEX_RESERVED(9)
  NETONEX_RESERVED(10)
  NETONEX_RESERVED(11)
  NETONEX_RESERVED(12)
  NETONEX_RESERVED(13)
  NETONEX_RESERVED(14)
  NETONEX_RESERVED(15)
  NETONEX_RESERVED(16)
  HRESULT Skf(INetonexSkf** result) override;
  HRESULT Pkcs7Verifier(INetonexPkcs7Verifier** result) override;
  HRESULT Cipher(INetonexCipher** result) override;

 private:
  template <class Object, class I>
  HRESULT make(int position, const char* name, I** result);
};

}  // namespace netonex
