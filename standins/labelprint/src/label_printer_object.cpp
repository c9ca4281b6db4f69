#include "label_printer_object.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "spool.h"

namespace labelprint {

using namespace platform::com;

HRESULT LabelPrinterObject::print(const char* kind, BSTR label) {
  const HRESULT answer = printerAnswer();
  if (answer != S_OK) return answer;
  // The label's own characters, as UTF-8 whatever the system code page is.
  const std::string text = platform::codepage::utf16ToUtf8(bstrToUtf16(label));
  if (spoolLabel(kind, text).empty()) {
    // A label lost to a full disk or an unwritable folder is a failure, never a print.
    std::fprintf(stderr, "label printer: cannot write into %s\n", spoolDir().c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT LabelPrinterObject::PrintLabel(BSTR label) { return print("label", label); }

HRESULT LabelPrinterObject::PrintPwdLabel(BSTR label) { return print("pwdlabel", label); }

}  // namespace labelprint
