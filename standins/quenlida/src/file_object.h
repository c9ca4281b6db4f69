#pragma once
// IFileX: the file-open dialog. A cancelled dialog gives an empty path and no error code.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

class FileObject final : public platform::com::server::DispatchObject<IFileX> {
 public:
  HRESULT OpenFileDialog(BSTR title, BSTR filterDesc, BSTR filterSpec, BSTR* result) override;
  HRESULT Reserved2() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }

 private:
  LastError error_;
};

}  // namespace quenlida
