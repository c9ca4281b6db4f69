/*
 * Supplies the checks on which the watcher starts the assistant: two INI switches, a list of
 * device kinds from an XML file, and the USB devices present or arriving. CServiceHelper keeps no
 * state, so its methods read the settings, registry and process list afresh at each call. The
 * caller owns the list that LoadVidPidList fills and hands it to the two matching functions. These
 * compare differently: for devices present platform::usb::identityIn decides, for an arrival exact
 * equality after lower-casing the device's part.
 */
#include "tokenwatcher/service_helper.h"

#include <tinyxml.h>

#include "platform/codepage.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/usb.h"
#include "support/user.h"

namespace tokenwatcher {

namespace {

const char kClientSection[] = "CLIENT_SECTION";

std::string ProgramFile(const std::string& relative) {
  return platform::paths::toNativeFrom(platform::paths::programDir(), relative);
}

// Changes the bytes A to Z alone, whatever the locale, so the bytes of a multi-byte UTF-8
// character pass through untouched.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool CServiceHelper::IsWow64() const { return platform::machine::facts().is64Bit; }

void CServiceHelper::SetAutoRun(const std::string& name) const {
  using platform::reg::Root;
  const std::string data =
      platform::paths::toWindows(platform::paths::join(platform::paths::programDir(), name));
  // The key is spelled out for the PC's bitness: a 32-bit program's Run value lives under
  // WOW6432Node on 64-bit Windows.
  const std::string key = IsWow64()
                              ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
                              : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::string current;
  // A missing value and a differing one both lead to the write; the comparison is exact, letter
  // case included.
  if (platform::reg::readString(Root::LocalMachine, key, name, &current) && current == data) return;
  // Without the right to write machine-wide settings nothing is written, silently.
  platform::reg::writeString(Root::LocalMachine, key, name, data);
}

std::string CServiceHelper::GetAppDataPath() const {
  return platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData);
}

std::string CServiceHelper::ClientCfgFile() const {
  const std::string appData = GetAppDataPath();
  if (!appData.empty()) {
    // The folder's name is "Velmora" with "config" right after it, as the assistant writes it.
    const std::string user = appData + "/Velmoraconfig/clientCfg.ini";
    if (platform::paths::exists(user)) return platform::paths::toNative(user);
  }
  const std::string shipped = ProgramFile("config\\clientCfg.ini");
  return platform::paths::exists(shipped) ? shipped : std::string();
}

int CServiceHelper::GetClientCfgInt(const std::string& key) const {
  const std::string file = ClientCfgFile();
  if (file.empty()) return -1;
  return platform::profile::getInt(file, kClientSection, key, 0);
}

bool CServiceHelper::TokenStartsOn() const {
  const std::string file = ClientCfgFile();
  // Without a settings file the starts are on, whereas GetClientCfgInt reports -1 there, which the
  // caller's test for 1 takes as off.
  if (file.empty()) return true;
  std::string value = platform::profile::getString(file, kClientSection, "UKEYSTART", "");
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // Trailing blanks are gone by now, so "0 " turns the starts off, while "00", "no" and a missing
  // key leave them on.
  return value != "0";
}

int CServiceHelper::FindProcessByName(const std::string& exe) const {
  return platform::process::findByName(exe);
}

bool CServiceHelper::StartApp(const std::string& exe) const {
  if (FindProcessByName(exe) != 0) return true;
  platform::process::shellOpen(platform::paths::join(platform::paths::programDir(), exe));
  return true;
}

bool CServiceHelper::LoadVidPidList(const std::string& file, VidPidList* list) const {
  const std::string path = ProgramFile(file);
  // Tested before parsing, because LoadFile also fails on a missing file and that case has to
  // count as success.
  if (!platform::paths::exists(path)) return true;
  tarnwick::CUser user;
  TiXmlDocument doc;
  if (!doc.LoadFile(user.UnicodeToAnsi(platform::codepage::utf8ToUtf16(path)))) return false;
  const TiXmlElement* root = doc.RootElement();
  if (!root) return false;
  // Exactly two levels below the root are walked and element names are not looked at; only the
  // attributes decide.
  for (const TiXmlElement* driver = root->FirstChildElement(); driver;
       driver = driver->NextSiblingElement()) {
    for (const TiXmlElement* item = driver->FirstChildElement(); item;
         item = item->NextSiblingElement()) {
      const char* name = item->Attribute("name");
      const char* value = item->Attribute("value");
      // Both pointers are tested before the string is built from name, since Attribute gives null
      // for an absent attribute. The comparison minds letter case, so "VIDPID" is passed over.
      if (!name || !value || std::string(name) != "vidpid") continue;
      std::string entry = value;
      for (char& c : entry)
        if (c == '@') c = '&';
      // Appended in file order to what the list already holds, with letter case and duplicates
      // kept: "vid_1234@pid_5678" goes in as "vid_1234&pid_5678".
      list->push_back(user.AnsiToWString(entry));
    }
  }
  return true;
}

std::string GetVidPidFromDevPath(const std::string& devicePath) {
  return platform::usb::identityOf(devicePath);
}

bool IsConfiguredKeyPresent(const VidPidList& list) {
  std::vector<std::string> paths;
  // An empty list answers before the devices are asked for; a failed query counts as no device.
  if (list.empty() || !platform::usb::presentInterfaces(&paths) || paths.empty()) return false;
  for (const std::string& path : paths) {
    const std::string identity = GetVidPidFromDevPath(path);
    for (const std::u16string& entry : list)
      if (platform::usb::identityIn(platform::codepage::utf16ToUtf8(entry), identity)) return true;
  }
  return false;
}

int ArrivalMatches(const VidPidList& list, const std::string& devicePath) {
  const std::string identity = LowerAscii(GetVidPidFromDevPath(devicePath));
  if (identity.empty()) return 0;
  const std::u16string wide = platform::codepage::utf8ToUtf16(identity);
  int matches = 0;
  // Duplicates count separately: an entry listed twice gives 2, and the caller then calls StartApp
  // twice, which looks for a running copy first.
  for (const std::u16string& entry : list)
    if (!entry.empty() && entry == wide) ++matches;
  return matches;
}

}  // namespace tokenwatcher
