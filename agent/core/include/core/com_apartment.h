#pragma once
// COM on the calling thread for one scope, in the single-threaded apartment the controls are
// written for. A thread that is already in the other model keeps it, and is not uninitialised
// here for a call that did not count.
#include "platform/com/runtime.h"

class CComApartment {
 public:
  CComApartment()
      : initialised_(platform::com::SUCCEEDED(
            platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED))) {}
  ~CComApartment() {
    if (initialised_) platform::com::CoUninitialize();
  }
  CComApartment(const CComApartment&) = delete;
  CComApartment& operator=(const CComApartment&) = delete;

 private:
  bool initialised_;
};
