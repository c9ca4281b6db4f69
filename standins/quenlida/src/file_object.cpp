#include "file_object.h"

#include "data.h"
#include "platform/dialog/dialog.h"

namespace quenlida {

using namespace platform::com;

HRESULT FileObject::OpenFileDialog(BSTR title, BSTR filterDesc, BSTR filterSpec, BSTR* result) {
  if (!result) return E_POINTER;
  error_.clear();
  platform::dialog::FileRequest request{bstrToAnsi(title), bstrToAnsi(filterDesc),
                                        bstrToAnsi(filterSpec)};
  std::string path;
  if (!platform::dialog::openFile(request, &path)) path.clear();
  return giveText(path, result);
}

}  // namespace quenlida
