// The XML readers of the Qt programs' common library over a file of the input's bytes: the
// browser settings, trusted sites, drivers and an update package's manifest. The readers' own
// messages (a line or two per call) are dropped: written out, they cost more than the parsing.
#include <unistd.h>

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "xcommon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file =
      (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
      "/velmora-fuzz-xml-" + std::to_string(::getpid()) + ".xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const QString path = QString::fromStdString(file);
  QVector<t_ie_settings> ie;
  XCommon::ParseIESettingXml(path, ie);
  QVector<t_trust_site> sites;
  XCommon::ParseTrustSiteXml(path, sites);
  QVector<t_driver_info> drivers;
  XCommon::ParseDriversXml(path, drivers);
  QVector<t_update_replace_info> replace;
  QVector<t_update_add_info> add;
  QVector<t_update_delete_info> remove;
  XCommon::ParseUpdatePackCfgXml(path, replace, add, remove);
  return 0;
}
