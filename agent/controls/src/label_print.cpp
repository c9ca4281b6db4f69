#include "controls/label_print.h"

#include <stdexcept>

#include "control_call.h"
#include "platform/com/dispatch.h"
#include "platform/com/runtime.h"

using namespace controls;

namespace {

constexpr const char* kLabelPrintClsid = "{983F719B-4B55-409F-A5B1-C5664E250782}";

// The label-printing control's interface as the agent calls it. Counting IUnknown's three methods
// first, the label method is the tenth of the vtable and the password-label method the twelfth;
// the UnusedN slots keep the places of methods the agent never calls.
class ILabelPrintX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = platform::com::guidLiteral("{C8BA9BD1-0008-4B51-9494-4ABBDDC24B31}");
  static constexpr const char* kClsid = kLabelPrintClsid;
  virtual HRESULT Unused8() = 0;                  // 8
  virtual HRESULT Unused9() = 0;                  // 9
  virtual HRESULT PrintLabel(BSTR label) = 0;     // 10
  virtual HRESULT Unused11() = 0;                 // 11
  virtual HRESULT PrintPwdLabel(BSTR label) = 0;  // 12

 protected:
  ~ILabelPrintX() = default;
};

using PrintMethod = HRESULT (ILabelPrintX::*)(BSTR);

int Print(const char* fn, PrintMethod method, const std::string& label) {
  return Guard(fn, [&]() -> int {
    ComPtr<ILabelPrintX> printer;
    if (CreateObject(fn, &printer) != 0) return kErrInitControl;
    // An empty label is handed over as an empty text, never as a null one.
    const Bstr text = Bstr::fromAnsi(label.substr(0, label.find('\0')));
    if (!text.get()) throw std::runtime_error("the label text cannot be made");
    const HRESULT hr = (printer.get()->*method)(text.get());
    Check(hr);
    printer.reset();
    platform::com::CoFreeUnusedLibraries();
    CTL_LOG(fn, "printed, status %d", static_cast<int>(hr));
    return static_cast<int>(hr);
  });
}

}  // namespace

int CLabelPrintX::PrintLabel(std::string label, std::string&) {
  return Print("CLabelPrintX::PrintLabel", &ILabelPrintX::PrintLabel, label);
}

int CLabelPrintX::PrintPwdLabel(std::string label, std::string&) {
  return Print("CLabelPrintX::PrintPwdLabel", &ILabelPrintX::PrintPwdLabel, label);
}
