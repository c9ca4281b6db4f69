#pragma once
// The classes of a control library, and the work of its exports over them: a library's
// DllGetClassObject, DllRegisterServer and DllUnregisterServer each call one function here.
#include <cstddef>

#include "platform/com/server/registration.h"

namespace controlkit {

using ClassMaker = platform::com::HRESULT (*)(const platform::com::IID&, void**);

struct ServerClass {
  platform::com::server::ClassEntry entry;
  ClassMaker make;  // null: registered so that its ProgID resolves, never created
};

class ClassTable {
 public:
  template <std::size_t N>
  constexpr ClassTable(const ServerClass (&classes)[N]) : classes_(classes), count_(N) {}

  platform::com::HRESULT getClassObject(const platform::com::CLSID& clsid,
                                        const platform::com::IID& iid, void** object) const;
  // Registers every class for the library this code is linked into.
  platform::com::HRESULT registerAll() const;
  // Removes every class; the last failure, if any, is the result.
  platform::com::HRESULT unregisterAll() const;

  const ServerClass* begin() const { return classes_; }
  const ServerClass* end() const { return classes_ + count_; }

 private:
  const ServerClass* classes_;
  std::size_t count_;
};

}  // namespace controlkit
