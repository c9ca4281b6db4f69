// The Internet Explorer settings of iesettings.xml: one registry value each, checked, and
// rewritten by the repairs.
#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <cstdint>

#include "syscheck_internal.h"
#include "velmora_modules.h"
#include "xcommon.h"

namespace {

using dormaine_detail::queryDword;
using dormaine_detail::setDword;

// What a caller does with the setting: the check reads only; the check-and-repair and the repair
// rewrite a value that differs, and the repair also creates a missing one.
enum class Mode { Check, CheckAndRepair, Repair };

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kNoType = static_cast<uint32_t>(-1);

// The keys that the browser's settings and its zone map live in. The repair runs elevated and
// writes what the configuration file says; below any other key (a program's registration, the
// machine's start-up entries) a rewritten value would be someone else's, so it writes none.
bool isBrowserSettingKey(const QString& rootName, const QString& subKey) {
  if (rootName != "HKEY_CURRENT_USER" && rootName != "HKEY_LOCAL_MACHINE") return false;
  static const QStringList kBranches = {
      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
      "Software\\Microsoft\\Internet Explorer",
  };
  // The registry reads a path component by component, without regard to letter case, and skips
  // empty components.
  const QStringList parts = subKey.split('\\', Qt::SkipEmptyParts);
  for (const QString& branch : kBranches) {
    const QStringList want = branch.split('\\');
    if (parts.size() < want.size()) continue;
    bool inside = true;
    for (int i = 0; i < want.size() && inside; ++i)
      inside = parts[i].compare(want[i], Qt::CaseInsensitive) == 0;
    if (inside) return true;
  }
  return false;
}

// A REG_DWORD's configured value: a decimal number that a DWORD holds, negative ones in their
// two's complement ("-1" is 0xFFFFFFFF).
bool parseDword(const QString& text, uint32_t* value) {
  static const QRegularExpression kDecimal("^[+-]?[0-9]{1,10}$");
  if (!kDecimal.match(text).hasMatch()) return false;
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  if (!ok || n < INT32_MIN || n > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

CHECK_RESULT frontFailure(Mode mode) {
  return mode == Mode::Check ? CHECK_NEED_REPAIR : CHECK_FAILED;
}

CHECK_RESULT settingOperation(t_ie_settings* setting, Mode mode) {
  qDebug() << "CheckIeOptions start";
  if (!setting) {
    qWarning() << "ieSettingInfo == nullptr";
    return frontFailure(mode);
  }
  const QString& desc = setting->desc;
  const XRegKey root = XCommon::GetRootKey(setting->key);
  if (!root.valid()) {
    qWarning().noquote() << desc + "hKey == nullptr";
    return frontFailure(mode);
  }
  if (setting->subkey.isEmpty()) {
    qWarning().noquote() << desc + " ieSettingInfo->strSubKey.isEmpty()";
    return frontFailure(mode);
  }
  const bool writes = mode != Mode::Check;
  if (writes && !isBrowserSettingKey(setting->key, setting->subkey)) {
    qWarning().noquote() << desc + " " + setting->key + "\\" + setting->subkey +
                                " is no browser setting, not written";
    return CHECK_FAILED;
  }
  XRegKey key;
  // The browser leaves keys out until a setting in them is changed (a fresh profile has no
  // Zones\2 of its own): the repair, which creates a missing value, creates its key as well.
  const bool opened = mode == Mode::Repair ? XCommon::CreateSubKey(root, setting->subkey, key)
                      : writes             ? XCommon::OpenSubKeyWrite(root, setting->subkey, key)
                                           : XCommon::OpenSubKeyRead(root, setting->subkey, key);
  if (!opened) {
    qWarning().noquote() << desc + "subkey is open error ";
    return frontFailure(mode);
  }
  const uint32_t type = XCommon::GetRegValueType(setting->type);
  if (type == kNoType) {
    qWarning().noquote() << desc + " dwType is -1";
    return frontFailure(mode);
  }
  if (type != kRegSz && type != kRegDword) {
    // Nothing of these kinds is read or written; only the check-and-repair counts that as done.
    if (mode == Mode::CheckAndRepair) return CHECK_REPAIRED;
    qWarning().noquote() << desc + " " + setting->type + " is not checked";
    return CHECK_FAILED;
  }

  bool readOk = false;
  bool equal = false;
  uint32_t wanted = 0;
  if (type == kRegSz) {
    QString current;
    readOk = XCommon::QueryRegStringValue(key, setting->item, current);
    equal = readOk && current == setting->itemValue;
  } else {
    // A value that is no number would be compared with and written as 0: the file is wrong,
    // and no answer about the PC can follow from it.
    if (!parseDword(setting->itemValue, &wanted)) {
      qWarning().noquote() << desc + " itemValue " + setting->itemValue + " is no number";
      return CHECK_FAILED;
    }
    uint32_t current = 0;
    readOk = queryDword(key, setting->item, current);
    equal = readOk && current == wanted;
  }
  if (!readOk) {
    qWarning().noquote() << desc + " query key value fail";
    if (mode != Mode::Repair) return frontFailure(mode);
  }
  if (equal) return mode == Mode::Repair ? CHECK_REPAIRED : CHECK_NORMAL;
  if (mode == Mode::Check) return CHECK_NEED_REPAIR;

  // A value that could not be read is written too: the repair creates what is missing.
  const bool written = type == kRegSz
                           ? XCommon::SetRegStringValue(key, setting->item, setting->itemValue)
                           : setDword(key, setting->item, wanted);
  if (!written) {
    qWarning().noquote() << desc + "set key value fail";
    return CHECK_FAILED;
  }
  qWarning().noquote() << desc + "repair_ok";
  return CHECK_REPAIRED;
}

}  // namespace

CHECK_RESULT Dormaine::CheckIeSetting(t_ie_settings* setting) {
  try {
    return settingOperation(setting, Mode::Check);
  } catch (...) {
    return CHECK_NEED_REPAIR;
  }
}

CHECK_RESULT Dormaine::CheckIeOptions(int index) {
  try {
    if (index < 0 || index >= m_ieSettingList.size()) {
      qDebug() << "CheckIeOptions start";
      return CHECK_FAILED;
    }
    return settingOperation(&m_ieSettingList[index], Mode::CheckAndRepair);
  } catch (...) {
    return CHECK_FAILED;
  }
}

CHECK_RESULT Dormaine::CheckIeOptions(t_ie_settings* setting) {
  try {
    return settingOperation(setting, Mode::CheckAndRepair);
  } catch (...) {
    if (setting) qWarning().noquote() << setting->desc + QString::fromUtf8("check 异常");
    return CHECK_FAILED;
  }
}

CHECK_RESULT Dormaine::RepairIeSetting(t_ie_settings* setting) {
  try {
    return settingOperation(setting, Mode::Repair);
  } catch (...) {
    return CHECK_FAILED;
  }
}
