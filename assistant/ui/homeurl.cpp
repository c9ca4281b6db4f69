#include "homeurl.h"

#include <QUrl>

#include "xcommon.h"

namespace homeurl {

QString Address() { return XCommon::GetHomeUrl(); }

QString HostOf(const QString& address) { return QUrl::fromUserInput(address).host(); }

}  // namespace homeurl
