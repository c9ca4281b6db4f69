#include "homeurl.h"

#include <QUrl>

#include "xcommon.h"

namespace homeurl {

const char* const kDefault = "http://www.velmora.cn";

QString Address() {
  QString value;
  XCommon::ReadIniValue(XCommon::GetAppDirPath() + "config\\clientCfg.ini", "CLIENT_SECTION",
                        "HOMEURL", value);
  value = value.trimmed();
  return value.isEmpty() ? QString::fromLatin1(kDefault) : value;
}

QString HostOf(const QString& address) { return QUrl::fromUserInput(address).host(); }

}  // namespace homeurl
