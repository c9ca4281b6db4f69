#pragma once
// IBase64X: Base64 of bytes and texts, and the hexadecimal form of a Base64 text.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

class Base64Object final : public platform::com::server::DispatchObject<IBase64X> {
 public:
  HRESULT EncodeBytes(VARIANT data, BSTR* result) override;
  HRESULT EncodeString(BSTR text, BSTR* result) override;
  HRESULT Reserved3() override { return platform::com::E_NOTIMPL; }
  HRESULT EncodeUtf8String(BSTR text, BSTR* result) override;
  HRESULT DecodeToBytes(BSTR base64, VARIANT* result) override;
  HRESULT DecodeString(BSTR base64, BSTR* result) override;
  HRESULT Base64ToHex(BSTR base64, BSTR* result) override;
  HRESULT DecodeUtf8String(BSTR base64, BSTR* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }

 private:
  // Decodes or records why not.
  bool decode(BSTR base64, std::string* bytes);
  LastError error_;
};

}  // namespace quenlida
