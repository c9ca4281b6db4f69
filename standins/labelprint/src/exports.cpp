// The library's four exports: activation of its one class and its self-registration.
#include "label_printer_object.h"
#include "platform/com/server.h"
#include "platform/com/server/class_factory.h"
#include "platform/com/server/module_count.h"
#include "platform/com/server/registration.h"

using namespace platform::com;
using namespace platform::com::server;

namespace {

const ClassEntry kClass{labelprint::CLSID_LabelPrintX, nullptr, "LabelPrintX"};

}  // namespace

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == kClass.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return getClassObject<labelprint::LabelPrinterObject>(iid, object);
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return canUnload() ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() {
  const std::string path = modulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return SELFREG_E_CLASS;
  return registerClass(kClass, path);
}

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() { return unregisterClass(kClass); }
