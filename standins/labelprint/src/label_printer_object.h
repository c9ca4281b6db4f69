#pragma once
// The label printer object: each label it is given goes to the spool folder of the emulated PC,
// or is refused with the answer that the printer's setting names (spool.h).
#include "interfaces.h"
#include "platform/com/server/dispatch_object.h"

namespace labelprint {

class LabelPrinterObject final : public platform::com::server::DispatchObject<ILabelPrintX> {
 public:
  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved2() override { return platform::com::E_NOTIMPL; }
  HRESULT PrintLabel(BSTR label) override;
  HRESULT Reserved4() override { return platform::com::E_NOTIMPL; }
  HRESULT PrintPwdLabel(BSTR label) override;

 private:
  HRESULT print(const char* kind, BSTR label);
};

}  // namespace labelprint
