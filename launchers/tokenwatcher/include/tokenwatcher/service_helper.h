#pragma once
// What the token watcher does besides waiting: its autostart value, its start switches, the
// driver list's token kinds, and the start of the assistant. No state; made where needed.
#include <string>
#include <vector>

namespace tokenwatcher {

using VidPidList = std::vector<std::u16string>;

class CServiceHelper {
 public:
  // The watcher is a 32-bit program: it runs under WOW64 on a 64-bit PC.
  bool IsWow64() const;
  // The machine's Run value `name` = the program folder + name, written when it differs.
  void SetAutoRun(const std::string& name) const;
  // The user's roaming application-data folder, without trailing separator; empty when unknown.
  std::string GetAppDataPath() const;
  // The start switches file as the assistant's settings page stores it: the user's copy
  // "<app data>\Velmoraconfig\clientCfg.ini" when it exists, else the program folder's
  // config\clientCfg.ini; empty when neither exists.
  std::string ClientCfgFile() const;
  // A number of CLIENT_SECTION of that file (0 when missing or not a number); -1 without file.
  int GetClientCfgInt(const std::string& key) const;
  // Whether the starts for a present or an arriving token are on (UKEYSTART not "0").
  bool TokenStartsOn() const;
  // Exact executable name, letter case included; 0 when none runs.
  int FindProcessByName(const std::string& exe) const;
  // Starts the program of this folder unless it runs already. True.
  bool StartApp(const std::string& exe) const;
  // Fills `list` with the "vidpid" values of the driver list (program folder + file), "@" read
  // as "&". A missing file gives true and no entries; a file that does not parse, false.
  bool LoadVidPidList(const std::string& file, VidPidList* list) const;
};

// The text between the first "#" of a device path and the next one; empty without two.
std::string GetVidPidFromDevPath(const std::string& devicePath);
// Whether a device present now is of a configured kind.
bool IsConfiguredKeyPresent(const VidPidList& list);
// How many configured entries an arriving device's path names: its vidpid part, lower-cased,
// equal to the entry. An empty part or entry names nothing.
int ArrivalMatches(const VidPidList& list, const std::string& devicePath);

}  // namespace tokenwatcher
