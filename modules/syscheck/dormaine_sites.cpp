// The trusted sites of trustsites.xml in the current user's zone map: an "ip" site is an address
// range below Ranges, a "domain" site a host below its domain under Domains; either is trusted
// when its protocol value holds the trusted-sites zone.
#include <QDebug>
#include <QStringList>
#include <algorithm>
#include <cstdint>

#include "syscheck_internal.h"
#include "velmora_modules.h"
#include "xcommon.h"

namespace {

using dormaine_detail::queryDword;
using dormaine_detail::setDword;

const char kRanges[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Ranges";
const char kDomains[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";
const char kRangeValue[] = ":Range";
constexpr uint32_t kTrustedZone = 2;
// The number a range name counts as when no number follows its "Range".
constexpr qint64 kFirstRange = 100;

XRegKey currentUser() { return XCommon::GetRootKey("HKEY_CURRENT_USER"); }

void logSite(const t_trust_site* site) {
  qDebug().noquote() << (site ? site->url : QString()) + " check";
}

// A host name a.b.c is entered as its host part "a" below the domain "b.c". False for a name
// without a dot, or one whose either part is empty, which names no entry.
bool splitHost(const QString& url, QString* host, QString* rest) {
  const int dot = url.indexOf('.');
  if (dot <= 0 || dot == url.size() - 1) return false;
  *host = url.left(dot);
  *rest = url.mid(dot + 1);
  return true;
}

// The check reads only: the host's key below its domain (found as the registry finds keys,
// whatever their letter case) with the protocol value of the trusted-sites zone.
bool domainTrusted(const XRegKey& domains, const QString& rest, const QString& host,
                   const QString& protocol) {
  XRegKey key;
  if (!XCommon::OpenSubKeyRead(domains, rest + "\\" + host, key)) return false;
  uint32_t zone = 0;
  return queryDword(key, protocol, zone) && zone == kTrustedZone;
}

// The name of a new range: one above the highest number that any range carries, so that no
// other site's range is touched whatever order the registry lists them in ("Range10" comes
// before "Range9"). A name with no number after its "Range" counts as 100; without any range the
// first is Range100.
QString newRangeName(const QStringList& names) {
  qint64 highest = -1;
  for (const QString& name : names) {
    const int at = name.indexOf("Range", 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    const QString digits = name.mid(at + 5);
    bool ok = !digits.isEmpty() &&
              std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
    qint64 n = ok ? digits.toLongLong(&ok) : 0;
    if (!ok || n <= 0 || n > INT32_MAX) n = kFirstRange;
    highest = std::max(highest, n);
  }
  qint64 next = highest < 0 ? kFirstRange : highest + 1;
  while (names.contains("Range" + QString::number(next), Qt::CaseInsensitive)) ++next;
  return "Range" + QString::number(next);
}

// `found` is what a site that is already trusted answers (the record form and the index form of
// the repair differ there).
CHECK_RESULT repairRange(const t_trust_site& site, CHECK_RESULT found) {
  XRegKey ranges;
  if (!XCommon::OpenSubKeyWrite(currentUser(), kRanges, ranges)) return CHECK_FAILED;
  QString last;
  if (XCommon::FindZoneRange(ranges, site.url, site.protocal, last)) return found;
  QStringList names;
  if (!XCommon::GetSubKeyNames(ranges, names)) return CHECK_FAILED;
  // The address may have its range already, without this protocol in the trusted zone: it is
  // put right there rather than entered a second time.
  for (const QString& name : names) {
    XRegKey range;
    QString address;
    if (!XCommon::OpenSubKeyWrite(ranges, name, range) ||
        !XCommon::QueryRegStringValue(range, kRangeValue, address) || address != site.url)
      continue;
    return setDword(range, site.protocal, kTrustedZone) ? CHECK_REPAIRED : CHECK_FAILED;
  }
  XRegKey range;
  if (!XCommon::CreateSubKey(ranges, newRangeName(names), range)) return CHECK_FAILED;
  if (!XCommon::SetRegStringValue(range, kRangeValue, site.url)) return CHECK_FAILED;
  return setDword(range, site.protocal, kTrustedZone) ? CHECK_REPAIRED : CHECK_FAILED;
}

CHECK_RESULT repairDomain(const t_trust_site& site, CHECK_RESULT found) {
  QString host, rest;
  if (!splitHost(site.url, &host, &rest)) return CHECK_FAILED;
  XRegKey domains;
  if (!XCommon::OpenSubKeyWrite(currentUser(), kDomains, domains)) return CHECK_FAILED;
  int missing = 0;
  if (XCommon::FindZoneDomain(domains, rest, host, site.protocal, missing)) return found;
  // Both keys are opened when they exist and created below the domains key when not.
  XRegKey restKey, hostKey;
  if (!XCommon::CreateSubKey(domains, rest, restKey)) return CHECK_FAILED;
  if (!XCommon::CreateSubKey(restKey, host, hostKey)) return CHECK_FAILED;
  return setDword(hostKey, site.protocal, kTrustedZone) ? CHECK_REPAIRED : CHECK_FAILED;
}

// The repair of one site; `byIndex` for the index form, which answers a site that needed nothing
// as normal and a site of another type as repaired.
CHECK_RESULT repairSite(const t_trust_site* site, bool byIndex) {
  logSite(site);
  if (!site) return CHECK_FAILED;
  const CHECK_RESULT found = byIndex ? CHECK_NORMAL : CHECK_REPAIRED;
  if (site->type == "ip") return repairRange(*site, found);
  if (site->type == "domain") return repairDomain(*site, found);
  return byIndex ? CHECK_REPAIRED : CHECK_NORMAL;
}

}  // namespace

CHECK_RESULT Dormaine::CheckTrustSite(t_trust_site* site) {
  try {
    logSite(site);
    if (!site) return CHECK_NEED_REPAIR;
    if (site->type == "ip") {
      XRegKey ranges;
      if (!XCommon::OpenSubKeyRead(currentUser(), kRanges, ranges)) return CHECK_NEED_REPAIR;
      QString last;
      return XCommon::FindZoneRange(ranges, site->url, site->protocal, last) ? CHECK_NORMAL
                                                                             : CHECK_NEED_REPAIR;
    }
    if (site->type == "domain") {
      QString host, rest;
      if (!splitHost(site->url, &host, &rest)) return CHECK_FAILED;
      XRegKey domains;
      if (!XCommon::OpenSubKeyRead(currentUser(), kDomains, domains)) return CHECK_NEED_REPAIR;
      return domainTrusted(domains, rest, host, site->protocal) ? CHECK_NORMAL : CHECK_NEED_REPAIR;
    }
    return CHECK_NORMAL;
  } catch (...) {
    return CHECK_FAILED;
  }
}

CHECK_RESULT Dormaine::CheckTrustSite(int index) {
  try {
    if (index < 0 || index >= m_trustSiteList.size()) return CHECK_FAILED;
    return repairSite(&m_trustSiteList[index], true);
  } catch (...) {
    return CHECK_FAILED;
  }
}

CHECK_RESULT Dormaine::RepairTrustSite(t_trust_site* site) {
  try {
    return repairSite(site, false);
  } catch (...) {
    return CHECK_FAILED;
  }
}

namespace {

// A list answers for the whole: a site that failed before one that needs a repair, that before
// one that was repaired, and that before one that was in order, so no site's trouble is hidden
// behind the others.
int weight(CHECK_RESULT r) {
  switch (r) {
    case CHECK_NORMAL:
      return 0;
    case CHECK_REPAIRED:
      return 1;
    case CHECK_NEED_REPAIR:
      return 2;
    default:
      return 3;
  }
}

template <typename Operation>
CHECK_RESULT everySite(const QVector<t_trust_site>& sites, Operation operation) {
  CHECK_RESULT answer = CHECK_NORMAL;
  for (t_trust_site site : sites) {
    const CHECK_RESULT r = operation(&site);
    if (weight(r) > weight(answer)) answer = weight(r) == 3 ? CHECK_FAILED : r;
  }
  return answer;
}

}  // namespace

CHECK_RESULT Dormaine::CheckTrustSiteList() {
  try {
    GetTrustSiteList();
    return everySite(m_trustSiteList, [this](t_trust_site* site) { return CheckTrustSite(site); });
  } catch (...) {
    return CHECK_FAILED;
  }
}

CHECK_RESULT Dormaine::RepairTrustSiteList() {
  try {
    GetTrustSiteList();
    return everySite(m_trustSiteList, [this](t_trust_site* site) { return RepairTrustSite(site); });
  } catch (...) {
    return CHECK_FAILED;
  }
}
