// The system-check module: its object, the two lists it reads from the configuration, the
// NetONEX control and the factory the module host binds.
#include <QDebug>
#include <new>
#include <string>

#include "syscheck_internal.h"
#include "velmora_modules.h"
#include "xcommon.h"

namespace dormaine_detail {

bool queryDword(const XRegKey& key, const QString& name, uint32_t& value) {
  const std::wstring wide = name.toStdWString();
  return XCommon::QueryRegValue(key, wide.c_str(), value);
}

bool setDword(const XRegKey& key, const QString& name, uint32_t value) {
  const std::wstring wide = name.toStdWString();
  return XCommon::SetRegDword(key, wide.c_str(), value);
}

}  // namespace dormaine_detail

Dormaine::Dormaine() {
  GetIeSettinglist();
  GetTrustSiteList();
}

Dormaine::Dormaine(const Dormaine& other) = default;
Dormaine& Dormaine::operator=(const Dormaine& other) = default;
Dormaine::~Dormaine() = default;

bool Dormaine::GetIeSettinglist() {
  try {
    m_ieSettingList.clear();
    return XCommon::ParseIESettingXml(XCommon::GetAppDirPath() + "config\\" + "iesettings.xml",
                                      m_ieSettingList);
  } catch (...) {
    return false;
  }
}

bool Dormaine::GetTrustSiteList() {
  try {
    m_trustSiteList.clear();
    return XCommon::ParseTrustSiteXml(XCommon::GetAppDirPath() + "config\\" + "trustsites.xml",
                                      m_trustSiteList);
  } catch (...) {
    return false;
  }
}

bool Dormaine::CheckIeSetting() { return false; }

CHECK_RESULT Dormaine::CheckNetonex() {
  try {
    if (XCommon::CheckSyan()) return CHECK_NORMAL;
    return XCommon::InstallSyan() ? CHECK_REPAIRED : CHECK_FAILED;
  } catch (...) {
    return CHECK_FAILED;
  }
}

extern "C" __attribute__((visibility("default"))) Dormaine* getDllObject() {
  try {
    return new (std::nothrow) Dormaine();
  } catch (...) {
    return nullptr;
  }
}
