/*
 * Serves the classes of a COM control library from one table. Lookup finds the class's own maker
 * and hands the request to it, while registration and unregistration walk the same entries, so
 * what can be created and what is registered stay in step.
 */
#include "controlkit/class_table.h"

#include <string>

namespace controlkit {

using namespace platform::com;
using namespace platform::com::server;

namespace {

// Any function of the kit lies in the control library it is linked into.
void insideTheLibrary() {}

}  // namespace

HRESULT ClassTable::getClassObject(const CLSID& clsid, const IID& iid, void** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const ServerClass& c : *this)
    if (c.entry.clsid == clsid) return c.make ? c.make(iid, object) : CLASS_E_CLASSNOTAVAILABLE;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ClassTable::registerAll() const {
  const std::string path = modulePath(reinterpret_cast<const void*>(&insideTheLibrary));
  if (path.empty()) return SELFREG_E_CLASS;
  for (const ServerClass& c : *this)
    if (HRESULT hr = registerClass(c.entry, path); FAILED(hr)) return hr;
  return S_OK;
}

// Goes on after a failure, so one class cannot keep the later ones registered; the last failure is
// returned.
HRESULT ClassTable::unregisterAll() const {
  HRESULT result = S_OK;
  for (const ServerClass& c : *this)
    if (HRESULT hr = unregisterClass(c.entry); FAILED(hr)) result = hr;
  return result;
}

}  // namespace controlkit
