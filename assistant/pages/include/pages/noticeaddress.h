#pragma once
// Which addresses the notice page shows itself: pages of the maker's host over https only. The
// notice list comes from the server, so its addresses are outside input like any link.
#include <QString>
#include <QUrl>

namespace noticeaddress {

// The host whose pages the notice view shows: that of the maker's web site address setting.
QString MakerHost();

// The address as the notice view loads it: https on the maker's host (an http address of that
// host is taken over https), without user name, password or other port; an empty url for
// anything else (other hosts, other schemes, an empty or unreadable text).
QUrl ForView(const QUrl& address, const QString& makerHost);
QUrl ForView(const QString& address, const QString& makerHost);

// The page the notice view opens with: the maker's latest news.
QUrl DefaultPage();

}  // namespace noticeaddress
