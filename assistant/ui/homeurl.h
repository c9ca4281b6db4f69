#pragma once
// The maker's web site address: one setting that the title-bar menu, the bottom bar and the pages
// open.
#include <QString>

namespace homeurl {

// The suite's one reading of the setting (XCommon::GetHomeUrl): key HOMEURL of section
// CLIENT_SECTION in config\clientCfg.ini, without trailing slashes, or the shipped address when
// that is empty or missing.
QString Address();

// The host name part of an address, shown as link text ("www.example.cn" for
// "https://www.example.cn/a/"); an address without a scheme is read as a host name.
QString HostOf(const QString& address);

}  // namespace homeurl
