// Registry access of the Qt programs. They are 32-bit programs on Windows: keys are opened without
// a view flag, and the functions add WOW6432Node themselves where a 64-bit machine would redirect.
#include <QDebug>
#include <string>

#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace reg = platform::reg;

namespace {

// RegQueryValueEx is asked for at most this many bytes of a string (UTF-16 with its terminator).
constexpr int kStringRequestBytes = 1024;
// RegEnumKeyEx's name buffer, in UTF-16 code units with the terminator.
constexpr int kSubKeyNameChars = 255;
constexpr uint32_t kTrustedZone = 2;

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

QString fromWide(const wchar_t* name) { return name ? QString::fromWCharArray(name) : QString(); }

std::string joinKeyPath(const std::string& parent, const std::string& sub) {
  if (parent.empty()) return sub;
  if (sub.empty()) return parent;
  return parent + "\\" + sub;
}

// Opens `sub` below `parent` with the given rights; the parent's own rights do not limit it.
long openBelow(const XRegKey& parent, const QString& sub, reg::Access access, XRegKey* out) {
  return reg::openKey(parent.root(), joinKeyPath(parent.path(), utf8(sub)), access, out);
}

bool openSubKey(const XRegKey& root, const QString& subKey, reg::Access access, XRegKey& key) {
  qDebug().noquote() << "OpenSubkey():" + subKey;
  if (!root.valid()) return false;
  const long rc = openBelow(root, subKey, access, &key);
  if (rc != platform::kErrorSuccess) {
    qWarning().noquote() << "OpenSubkey() Faild Ret = " + QString::number(rc);
    return false;
  }
  return true;
}

// RegEnumKeyEx with the callers' 255-unit name buffer: a longer name fails to enumerate.
bool enumSubKey(const XRegKey& key, uint32_t index, QString* name) {
  std::string n;
  if (reg::enumKey(key, index, &n) != platform::kErrorSuccess) return false;
  const QString q = QString::fromUtf8(n.c_str(), static_cast<int>(n.size()));
  if (q.size() >= kSubKeyNameChars) return false;
  *name = q;
  return true;
}

QString uninstallBranch() {
  return XCommon::Is64BitSystem()
             ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
             : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

}  // namespace

XRegKey XCommon::GetRootKey(const QString& name) {
  return xcommon_detail::guard(XRegKey(), [&]() -> XRegKey {
    XRegKey key;
    reg::Root root;
    if (name == "HKEY_LOCAL_MACHINE")
      root = reg::Root::LocalMachine;
    else if (name == "HKEY_CLASSES_ROOT")
      root = reg::Root::ClassesRoot;
    else if (name == "HKEY_CURRENT_USER")
      root = reg::Root::CurrentUser;
    else
      return key;
    if (reg::openKey(root, std::string(), reg::Access::Read, &key) != platform::kErrorSuccess)
      return XRegKey();
    return key;
  });
}

uint32_t XCommon::GetRegValueType(const QString& name) {
  if (name == "REG_NONE") return 0;
  if (name == "REG_SZ") return 1;
  if (name == "REG_EXPAND_SZ") return 2;
  if (name == "REG_BINARY") return 3;
  if (name == "REG_DWORD") return 4;
  if (name == "REG_QWORD") return 11;
  return static_cast<uint32_t>(-1);
}

bool XCommon::OpenSubKeyRead(const XRegKey& root, const QString& subKey, XRegKey& key) {
  return xcommon_detail::guard(
      false, [&]() -> bool { return openSubKey(root, subKey, reg::Access::Read, key); });
}

bool XCommon::OpenSubKeyWrite(const XRegKey& root, const QString& subKey, XRegKey& key) {
  return xcommon_detail::guard(
      false, [&]() -> bool { return openSubKey(root, subKey, reg::Access::All, key); });
}

bool XCommon::QueryRegValue(const XRegKey& key, const wchar_t* name, uint32_t& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    reg::Value v;
    if (!key.valid() || reg::queryValue(key, utf8(fromWide(name)), &v) != platform::kErrorSuccess)
      return false;
    // Exactly 4 bytes are asked for: longer data fails rather than overrun the caller's variable.
    if (v.type == reg::REG_DWORD) {
      value = v.dword;
      return true;
    }
    if (v.type != reg::REG_SZ && v.type != reg::REG_EXPAND_SZ && v.type != reg::REG_MULTI_SZ &&
        v.binary.size() == 4) {
      value = uint32_t(v.binary[0]) | uint32_t(v.binary[1]) << 8 | uint32_t(v.binary[2]) << 16 |
              uint32_t(v.binary[3]) << 24;
      return true;
    }
    return false;
  });
}

bool XCommon::QueryRegString(const XRegKey& key, const wchar_t* name, QString& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    reg::Value v;
    if (!key.valid() || reg::queryValue(key, utf8(fromWide(name)), &v) != platform::kErrorSuccess)
      return false;
    QString text;
    int bytes = 0;  // as the registry stores it: UTF-16 with terminators
    if (v.type == reg::REG_SZ || v.type == reg::REG_EXPAND_SZ) {
      text = QString::fromStdString(v.text);
      bytes = (text.size() + 1) * 2;
    } else if (v.type == reg::REG_MULTI_SZ) {
      // Read as one string, the text ends at the first terminator.
      for (const std::string& s : v.multi) bytes += (QString::fromStdString(s).size() + 1) * 2;
      bytes += 2;
      if (!v.multi.empty()) text = QString::fromStdString(v.multi.front());
    } else {
      return false;
    }
    if (bytes > kStringRequestBytes) return false;
    value = text;
    return true;
  });
}

bool XCommon::QueryRegStringValue(const XRegKey& key, const QString& name, QString& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const std::wstring wide = name.toStdWString();
    return QueryRegString(key, wide.c_str(), value);
  });
}

bool XCommon::SetRegString(const XRegKey& key, const wchar_t* name, const QString& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (!key.valid()) return false;
    return reg::setValue(key, utf8(fromWide(name)), reg::Value::sz(utf8(value))) ==
           platform::kErrorSuccess;
  });
}

bool XCommon::SetRegStringValue(const XRegKey& key, const QString& name, const QString& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const std::wstring wide = name.toStdWString();
    return SetRegString(key, wide.c_str(), value);
  });
}

bool XCommon::SetRegDword(const XRegKey& key, const wchar_t* name, uint32_t value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (!key.valid()) return false;
    return reg::setValue(key, utf8(fromWide(name)), reg::Value::fromDword(value)) ==
           platform::kErrorSuccess;
  });
}

uint32_t XCommon::GetSubKeyCount(const XRegKey& key) {
  return xcommon_detail::guard(0, [&]() -> uint32_t {
    std::vector<std::string> names;
    if (!key.valid() || reg::subKeyNames(key, &names) != platform::kErrorSuccess) return 0;
    return static_cast<uint32_t>(names.size());
  });
}

bool XCommon::GetSubKeyNames(const XRegKey& key, QStringList& names) {
  return xcommon_detail::guard(false, [&]() -> bool {
    names.clear();
    std::vector<std::string> all;
    if (!key.valid() || reg::subKeyNames(key, &all) != platform::kErrorSuccess) return false;
    for (const std::string& n : all) names << QString::fromUtf8(n.c_str(), int(n.size()));
    return true;
  });
}

bool XCommon::CreateSubKey(const XRegKey& parent, const QString& subKey, XRegKey& key) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (!parent.valid() || subKey.isEmpty()) return false;
    return reg::createKey(parent.root(), joinKeyPath(parent.path(), utf8(subKey)), &key) ==
           platform::kErrorSuccess;
  });
}

bool XCommon::FindZoneRange(const XRegKey& ranges, const QString& address, const QString& protocol,
                            QString& subKeyName) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const uint32_t n = GetSubKeyCount(ranges);
    for (uint32_t i = 0; i < n; ++i) {
      // The caller numbers a new range after the last name seen, so it is kept whatever happens.
      if (!enumSubKey(ranges, i, &subKeyName)) continue;
      XRegKey range;
      if (openBelow(ranges, subKeyName, reg::Access::All, &range) != platform::kErrorSuccess)
        continue;
      QString rangeText;
      if (!QueryRegStringValue(range, ":Range", rangeText) || rangeText != address) continue;
      uint32_t zone = 0;
      const std::wstring proto = protocol.toStdWString();
      if (QueryRegValue(range, proto.c_str(), zone) && zone == kTrustedZone) return true;
    }
    return false;
  });
}

bool XCommon::FindZoneDomain(const XRegKey& domains, const QString& domainRest,
                             const QString& hostPart, const QString& protocol, int& missing) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const uint32_t n = GetSubKeyCount(domains);
    for (uint32_t i = 0; i < n; ++i) {
      QString name;
      if (!enumSubKey(domains, i, &name) || name != domainRest) continue;
      XRegKey domain;
      if (openBelow(domains, name, reg::Access::All, &domain) != platform::kErrorSuccess) continue;
      const uint32_t m = GetSubKeyCount(domain);
      if (m == 0) continue;
      for (uint32_t j = 0; j < m; ++j) {
        QString hostName;
        if (!enumSubKey(domain, j, &hostName) || hostName != hostPart) continue;
        XRegKey host;
        if (openBelow(domain, hostName, reg::Access::All, &host) != platform::kErrorSuccess)
          continue;
        const std::wstring proto = protocol.toStdWString();
        uint32_t zone = 0;
        if (QueryRegValue(host, proto.c_str(), zone) && zone == kTrustedZone) return true;
        // The entry exists but does not make the host trusted: complete it in place.
        return SetRegDword(host, proto.c_str(), kTrustedZone);
      }
      missing = -1;
      return false;
    }
    missing = -2;
    return false;
  });
}

bool XCommon::QuerySoftIsInstall(QString uninstallKey) {
  return xcommon_detail::guard(false, [&]() -> bool {
    qDebug().noquote() << "QuerySoftIsInstall()---->strUninstallKey=" + uninstallKey;
    if (uninstallKey.isEmpty()) return true;
    const QString path = uninstallBranch() + uninstallKey;
    qDebug().noquote() << "CheckRegKey=" + path;
    XRegKey key;
    if (!OpenSubKeyRead(GetRootKey("HKEY_LOCAL_MACHINE"), path, key)) {
      qWarning() << "Open RegKey Faild";
      return false;
    }
    return true;
  });
}

bool XCommon::GetSoftUnInstallPath(QString uninstallKey, QString& path) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (uninstallKey.isEmpty()) return false;
    XRegKey key;
    if (!OpenSubKeyRead(GetRootKey("HKEY_LOCAL_MACHINE"), uninstallBranch() + uninstallKey, key))
      return false;
    return QueryRegStringValue(key, "UninstallString", path);
  });
}

bool XCommon::Is64BitSystem() {
  return xcommon_detail::guard(false, [&]() -> bool { return platform::machine::facts().is64Bit; });
}

bool XCommon::IsXP() {
  return xcommon_detail::guard(false, [&]() -> bool {
    // Qt's numbering of Windows versions, which the log has always shown: XP is 0x0030, and a
    // later system is reported as Windows 10 (0x00c0).
    const bool xp = platform::machine::facts().isXP;
    const int version = xp ? 0x0030 : 0x00c0;
    qDebug().noquote() << "is xp ver = " + QString::number(version);
    qDebug().noquote() << "is xp verwindowsVersion = " + QString::number(version);
    return xp;
  });
}
