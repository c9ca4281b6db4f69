#pragma once
// The label-printing control's interface as its callers see it: a dual interface whose methods
// follow IDispatch's seven. Counting IUnknown's three methods first, PrintLabel is the tenth
// method of the vtable and PrintPwdLabel the twelfth; a slot named ReservedN keeps the place of a
// method that callers never use and answers E_NOTIMPL. Each method takes the label as a BSTR and
// answers an HRESULT.
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace labelprint {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;

inline constexpr CLSID CLSID_LabelPrintX = guidLiteral("{983F719B-4B55-409F-A5B1-C5664E250782}");

class ILabelPrintX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{C8BA9BD1-0008-4B51-9494-4ABBDDC24B31}");
  virtual HRESULT Reserved1() = 0;                // vtable method 8
  virtual HRESULT Reserved2() = 0;                // 9
  virtual HRESULT PrintLabel(BSTR label) = 0;     // 10
  virtual HRESULT Reserved4() = 0;                // 11
  virtual HRESULT PrintPwdLabel(BSTR label) = 0;  // 12

 protected:
  ~ILabelPrintX() = default;
};

}  // namespace labelprint
