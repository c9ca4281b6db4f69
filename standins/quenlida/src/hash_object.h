#pragma once
// IHashX: the digest of data or of a file as lower-case hexadecimal text.
#include <string>

#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

class HashObject final : public platform::com::server::DispatchObject<IHashX> {
 public:
  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved2() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved3() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved5() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }
  HRESULT HashString(VARIANT data, BSTR* result) override;
  HRESULT HashFile(BSTR path, BSTR* result) override;
  HRESULT Reserved9() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved10() override { return platform::com::E_NOTIMPL; }
  HRESULT HashAlg(BSTR alg) override;

 private:
  std::string alg_;  // as set; checked when a digest is made
  LastError error_;
};

}  // namespace quenlida
