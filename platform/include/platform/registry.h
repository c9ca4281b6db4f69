#pragma once
// The registry of the emulated PC: one file per hive under <root>/registry, in the text format of
// regedit's .reg files. Key names and value names are matched without regard to letter case and
// keep the spelling they were created with. Every call reads the hive as it is on disk now (several
// processes share it); changes are written under an exclusive lock to a temporary file that is then
// renamed over the hive, so no write is lost and no reader sees half a file.
//
// HKEY_CLASSES_ROOT is the view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes. WOW6432Node is a plain key:
// callers add it where a 32-bit program on 64-bit Windows would be redirected.
// Writes below HKEY_LOCAL_MACHINE (and so HKEY_CLASSES_ROOT) are refused with 5 (access denied)
// when the machine's facts say the user is not elevated.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::reg {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

enum Type : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

struct Value {
  uint32_t type = REG_NONE;
  std::string text;                // REG_SZ, REG_EXPAND_SZ (UTF-8)
  uint32_t dword = 0;              // REG_DWORD
  std::vector<uint8_t> binary;     // REG_BINARY, and raw data of other hex(n) kinds
  std::vector<std::string> multi;  // REG_MULTI_SZ

  static Value sz(const std::string& s);
  static Value expandSz(const std::string& s);
  static Value fromDword(uint32_t d);
  static Value bin(const std::vector<uint8_t>& b);
  static Value multiSz(const std::vector<std::string>& m);
};

enum class Access { Read, Write, All };

// An open key: where it is and what it may do. Cheap to copy; closing is a no-op on disk.
class Key {
 public:
  Key() = default;
  bool valid() const { return valid_; }
  Root root() const { return root_; }
  // Path below the root as the caller named it (separator "\", no leading or trailing one).
  const std::string& path() const { return path_; }
  bool writable() const { return access_ != Access::Read; }
  void close() { valid_ = false; }

 private:
  friend class KeyAccess;
  Root root_ = Root::CurrentUser;
  std::string path_;
  Access access_ = Access::Read;
  bool valid_ = false;
};

// "HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_CLASSES_ROOT", "HKCR",
// "HKEY_USERS", "HKU" (any case). False for other names.
bool parseRootName(const std::string& name, Root* root);
std::string rootName(Root root);  // "HKEY_LOCAL_MACHINE", ...
// Splits "HKEY_LOCAL_MACHINE\SOFTWARE\X" into root and "SOFTWARE\X".
bool splitFullPath(const std::string& fullPath, Root* root, std::string* subKey);

// RegOpenKeyEx: 0, or 2 when the key does not exist, 5 when write access is refused.
long openKey(Root root, const std::string& subKey, Access access, Key* out);
long openKey(const Key& parent, const std::string& subKey, Access access, Key* out);
// RegCreateKeyEx: opens or creates the key and its missing parents.
long createKey(Root root, const std::string& subKey, Key* out, bool* created = nullptr);
long createKey(const Key& parent, const std::string& subKey, Key* out, bool* created = nullptr);

// RegQueryValueEx: 0, 2 when the value (or the key) is missing. The empty name is the default
// value.
long queryValue(const Key& key, const std::string& name, Value* out);
// RegSetValueEx: 0, 5 when the key was opened read-only or is refused, 2 when the key is gone.
long setValue(const Key& key, const std::string& name, const Value& value);
// RegDeleteValue.
long deleteValue(const Key& key, const std::string& name);
// RegDeleteKey: the key must have no subkeys (else 5, as Windows answers).
long deleteKey(const Key& parent, const std::string& subKey);
long deleteKey(Root root, const std::string& subKey);
// RegDeleteTree: the key and everything below it.
long deleteTree(Root root, const std::string& subKey);

// RegEnumKeyEx / RegEnumValue: 0, or 259 (no more items) past the end. Subkeys come ordered by
// their upper-cased names, values in creation order, as Windows gives them.
long enumKey(const Key& key, uint32_t index, std::string* name);
long enumValue(const Key& key, uint32_t index, std::string* name, Value* value);
// All at once.
long subKeyNames(const Key& key, std::vector<std::string>* names);
long valueNames(const Key& key, std::vector<std::string>* names);

// Shortcuts for the common cases.
bool keyExists(Root root, const std::string& subKey);
bool readString(Root root, const std::string& subKey, const std::string& name, std::string* out);
bool readDword(Root root, const std::string& subKey, const std::string& name, uint32_t* out);
long writeString(Root root, const std::string& subKey, const std::string& name,
                 const std::string& text);
long writeDword(Root root, const std::string& subKey, const std::string& name, uint32_t value);

// regedit's import: applies a .reg file ("Windows Registry Editor Version 5.00" or "REGEDIT4";
// UTF-16LE with BOM, UTF-8 or ANSI) including "[-key]" and "name"=- deletions. Each hive it
// touches is changed under one lock. False (with a reason) when the file cannot be read or parsed.
bool importFile(const std::string& path, std::string* error = nullptr);
bool importText(const std::string& regText, std::string* error = nullptr);
// regedit /e: the key (full name, "HKEY_CURRENT_USER\Software\X") and its subkeys, as regedit
// writes them (UTF-16LE with BOM, version 5.00). An empty key name exports every hive.
bool exportFile(const std::string& path, const std::string& fullKey, std::string* error = nullptr);
// The same text, UTF-8, for callers that want it in memory.
bool exportText(const std::string& fullKey, std::string* out, std::string* error = nullptr);

}  // namespace platform::reg
