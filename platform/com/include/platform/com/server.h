#pragma once
// The exports by which an in-process server (a control library) is activated and registered.
// A library defines them with C linkage under these names:
//   HRESULT DllGetClassObject(const CLSID&, const IID&, void**);
//   HRESULT DllCanUnloadNow();
//   HRESULT DllRegisterServer();
//   HRESULT DllUnregisterServer();
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace platform::com

// Marks one of the four exports; everything else of a server library stays hidden.
#define VELMORA_COM_EXPORT extern "C" __attribute__((visibility("default")))
