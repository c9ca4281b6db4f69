#pragma once
// The registry of the emulated PC: one file per hive under <root>/registry, in the text format of
// regedit's .reg files. Key names and value names are matched without regard to letter case and
// keep the spelling they were created with. Every call reads the hive as it is on disk now (several
// processes share it); changes are written under an exclusive lock to a temporary file that is then
// renamed over the hive, so no write is lost and no reader sees half a file.
//
// HKEY_CLASSES_ROOT is Windows' merged view: HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. A key the user has hides the machine's key of the same
// name, but for the root and the few keys that Windows merges (CLSID, Interface, TypeLib, AppID,
// ...), whose subkeys come from both. Values written through the view go to the key it shows (the
// user's when there is one); new keys go to the machine, but below a key of the user's alone,
// where only the user's would be seen. WOW6432Node is a plain key: callers add it where a 32-bit
// program on 64-bit Windows would be redirected.
// Writes to HKEY_LOCAL_MACHINE (through the view too) are refused with 5 (access denied) when
// the machine's facts say the user is not elevated.
// A subkey path may not begin with "\" (161), but for an open right below HKEY_CLASSES_ROOT (the
// reading shortcuts too), which Windows lets begin with one. A handle whose key has been deleted
// answers 1018 for every call and never makes the key again; a key made again at the same path
// counts as the handle's own.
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
  // No data at all (zero bytes, as a .reg file's "hex(2):" gives it) for the kinds whose fields
  // above cannot say so: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD.
  bool noData = false;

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
// RegCreateKeyEx: opens or creates the key and its missing parents. An existing key is opened
// with `access`, so a user who is not elevated may open one of HKEY_LOCAL_MACHINE for reading.
long createKey(Root root, const std::string& subKey, Key* out, bool* created = nullptr,
               Access access = Access::All);
long createKey(const Key& parent, const std::string& subKey, Key* out, bool* created = nullptr,
               Access access = Access::All);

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

// What tells one state of the hives behind `root` from another (HKEY_CLASSES_ROOT: both hives it
// shows): the machine root and each hive file's identity, as these calls tell a changed hive
// from the one they read before. Two equal answers mean that no process changed those hives in
// between, so a caller may keep what it read under the answer it took before reading. Empty when
// a hive cannot be looked at: nothing may be kept under that.
std::string hivesVersion(Root root);
// The hive files behind `root` (HKEY_CLASSES_ROOT: both), which hivesVersion looks at. Writers
// replace a hive whole by renaming a new file over it.
std::vector<std::string> hiveFiles(Root root);

// Shortcuts for the common cases.
bool keyExists(Root root, const std::string& subKey);
bool readString(Root root, const std::string& subKey, const std::string& name, std::string* out);
bool readDword(Root root, const std::string& subKey, const std::string& name, uint32_t* out);
long writeString(Root root, const std::string& subKey, const std::string& name,
                 const std::string& text);
long writeDword(Root root, const std::string& subKey, const std::string& name, uint32_t value);

// regedit's import: applies a .reg file ("Windows Registry Editor Version 5.00" or "REGEDIT4";
// UTF-16LE with BOM, UTF-8 or ANSI; CR LF, LF or CR line ends) including "[-key]" and "name"=-
// deletions, and the classes-only scripts headed "REGEDIT" ("HKEY_CLASSES_ROOT\key = value"). As
// regedit does, a line it cannot read (a comment, an unknown kind of value, a bad dword, an
// unterminated string or one holding "\0", a value of a key line it cannot read, hex data
// continued onto a line that is none, which goes with it) is skipped and the rest is imported. Each
// hive it touches is changed under one lock, all or nothing. False (with a reason) when the file
// cannot be read or is no registry script, or the registry cannot be written.
bool importFile(const std::string& path, std::string* error = nullptr);
bool importText(const std::string& regText, std::string* error = nullptr);
// regedit /e: the key (full name, "HKEY_CURRENT_USER\Software\X") and its subkeys, as regedit
// writes them (UTF-16LE with BOM, version 5.00): a REG_SZ up to its first NUL, values without
// data as "hex(n):". An empty key name exports every hive.
bool exportFile(const std::string& path, const std::string& fullKey, std::string* error = nullptr);
// The same text, UTF-8, for callers that want it in memory.
bool exportText(const std::string& fullKey, std::string* out, std::string* error = nullptr);

}  // namespace platform::reg
