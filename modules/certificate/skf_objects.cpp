#include "skf_objects.h"

#include <QDebug>
#include <algorithm>
#include <cstring>

void BindVendorLibrary(CSkfLibrary& library, const QString& skfDll) {
  bool unload = true;
  if (skfDll.contains(QLatin1String("SKF_IB_WS.dll"))) {
    qDebug().noquote() << "Find SKF_IB_WS.dll " + skfDll;
    unload = false;
  }
  library.Load(reinterpret_cast<const char16_t*>(skfDll.utf16()), unload);
}

QVector<QByteArray> SkfNames(const char* list, ULONG reported, ULONG bufferSize) {
  const ULONG limit = std::min(reported, bufferSize);
  QVector<QByteArray> names;
  for (ULONG at = 0; at < limit;) {
    const size_t n = strnlen(list + at, limit - at);
    if (n == 0) break;
    names.push_back(QByteArray(list + at, int(n)));
    at += ULONG(n) + 1;
  }
  return names;
}

QString SkfSerial(const DEVINFO& info) {
  return QString::fromUtf8(info.SerialNumber,
                           int(strnlen(info.SerialNumber, sizeof info.SerialNumber)));
}
