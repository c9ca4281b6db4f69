#include "control_call.h"

#include <cstdio>
#include <cstring>

#include "platform/com/runtime.h"
#include "platform/winerror.h"

namespace controls {

namespace {

std::string HresultText(HRESULT hr) {
  char text[48];
  std::snprintf(text, sizeof text, "control call failed, hr=0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

ComCallError::ComCallError(HRESULT hr) : std::runtime_error(HresultText(hr)), hr_(hr) {}

void Check(HRESULT hr) {
  if (platform::com::FAILED(hr)) throw ComCallError(hr);
}

int CreateObject(const char* fn, const char* clsidText, const IID& iid, void** object) {
  *object = nullptr;
  platform::com::CLSID clsid{};
  if (platform::com::FAILED(platform::com::CLSIDFromString(clsidText, &clsid))) {
    CTL_LOG(fn, "CLSIDFromString Error, class %s, err=%ld", clsidText, platform::lastError());
    return kErrInitControl;
  }
  const HRESULT hr =
      platform::com::CoCreateInstance(clsid, nullptr, platform::com::CLSCTX_ALL, iid, object);
  if (!*object) {
    CTL_LOG(fn, "CoCreaterInstance Error, err=%d, class %s", static_cast<int>(hr), clsidText);
    return kErrInitControl;
  }
  return 0;
}

FreeUnusedLibrariesOnExit::~FreeUnusedLibrariesOnExit() {
  if (armed_) platform::com::CoFreeUnusedLibraries();
}

void WipeBstr(BSTR text) {
  if (text) std::memset(text, 0, platform::com::SysStringByteLen(text));
}

}  // namespace controls
