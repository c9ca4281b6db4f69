// The update server's JSON answers as the Qt programs' common library reads them: the version
// answer and the installer answer. The readers' own messages are dropped, as in the XML target.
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
  t_version_info_new version;
  XCommon::ParseServerVersionInfo(reply, version);
  t_download_info download;
  XCommon::ParseDownloadInfo(reply, download);
  return 0;
}
