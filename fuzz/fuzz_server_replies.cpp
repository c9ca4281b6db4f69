// The update server's JSON answers as the Qt programs' common library reads them: the version
// answer and the installer answer. The readers' own messages are dropped, as in the XML target.
#include <sanitizer/lsan_interface.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "xcommon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray reply =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  // Qt 5's QJsonDocument::fromJson leaks a few blocks of its own on some malformed texts (found
  // here; the stack ends inside the parser). The readers hold only Qt's value types, so what is
  // allocated while they run is not counted as leaked; crashes and overflows still are.
  __lsan::ScopedDisabler qtParserLeaks;
  t_version_info_new version;
  XCommon::ParseServerVersionInfo(reply, version);
  t_download_info download;
  XCommon::ParseDownloadInfo(reply, download);
  return 0;
}
