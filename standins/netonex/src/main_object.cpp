#include "main_object.h"

#include <new>

#include "cipher_objects.h"
#include "collection_object.h"
#include "token_objects.h"
#include "verifier_object.h"

namespace netonex {

using namespace platform::com;

template <class Object, class I>
HRESULT MainObject::make(int position, const char* name, I** result) {
  HRESULT hr;
  if (enter(position, name, result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = new (std::nothrow) Object(flags_);  // owned by its count
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT MainObject::Convert(INetonexConvert** result) {
  return make<ConvertObject>(1, "Convert", result);
}
HRESULT MainObject::Collection(INetonexCollection** result) {
  return make<CollectionObject>(3, "Collection", result);
}
HRESULT MainObject::Skf(INetonexSkf** result) { return make<SkfObject>(17, "Skf", result); }
HRESULT MainObject::Pkcs7Verifier(INetonexPkcs7Verifier** result) {
  return make<VerifierObject>(18, "Pkcs7Verifier", result);
}
HRESULT MainObject::Cipher(INetonexCipher** result) {
  return make<CipherObject>(19, "Cipher", result);
}

}  // namespace netonex
