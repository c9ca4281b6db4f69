#pragma once
// What the certificate module opens in a vendor's SKF library, each in an owner that closes it
// through the binding when it goes, and the steps that every token operation shares: binding a
// vendor's library and reading a name list of the standard's form.
//
// Owners must go before the library's binding is released (declare them after the CSkfLibrary):
// once the binding is gone, a close reaches nothing and the library keeps the handle.
#include <QByteArray>
#include <QString>
#include <QVector>

#include "skf_library.h"

template <typename Handle, ULONG (*Close)(Handle)>
class SkfHandle {
 public:
  SkfHandle() = default;
  ~SkfHandle() { reset(); }
  SkfHandle(const SkfHandle&) = delete;
  SkfHandle& operator=(const SkfHandle&) = delete;

  Handle get() const { return handle_; }
  // Closes what is held.
  void reset() {
    if (handle_) Close(handle_);
    handle_ = nullptr;
  }
  // Where the opening call writes the handle; whatever was held before is closed first.
  Handle* out() {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = nullptr;
};

using SkfDevice = SkfHandle<DEVHANDLE, &skf::SKF_DisConnectDev>;
using SkfApplication = SkfHandle<HAPPLICATION, &skf::SKF_CloseApplication>;
using SkfContainer = SkfHandle<HCONTAINER, &skf::SKF_CloseContainer>;

// Binds the library at `skfDll` as every token operation does: a path that contains
// "SKF_IB_WS.dll" (that vendor's library must stay in the process once loaded) is bound to stay,
// every other one to be unloaded at release.
void BindVendorLibrary(CSkfLibrary& library, const QString& skfDll);

// The names of a list in the standard's form, read within both the length the library reported
// and the buffer: a library that reports too much, or ends no name, cannot make a caller read past
// either.
QVector<QByteArray> SkfNames(const char* list, ULONG reported, ULONG bufferSize);

// The serial number of a device information record, within its field.
QString SkfSerial(const DEVINFO& info);
