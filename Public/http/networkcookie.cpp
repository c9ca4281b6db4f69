/*
 * Passes the parent on to Qt's cookie jar, which does the storing.
 */
#include "networkcookie.h"

NetworkCookie::NetworkCookie(QObject* parent) : QNetworkCookieJar(parent) {}

NetworkCookie::~NetworkCookie() = default;
