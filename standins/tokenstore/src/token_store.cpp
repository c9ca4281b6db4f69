#include "tokenstore/token_store.h"

#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "pin.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "platform/usb.h"
#include "store_lock.h"
#include "store_paths.h"
#include "store_watch.h"
#include "test_ca.h"
#include "token_ini.h"
#include "token_memory.h"

namespace fs = std::filesystem;
namespace profile = platform::profile;

namespace tokenstore {

namespace {

std::string iniOf(const std::string& serial) { return tokenIni(serial); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool isHexId(const std::string& s) {
  return s.size() == 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
}

// Serials, application and container names become folder names.
bool isName(const std::string& s) {
  return !s.empty() && s.size() <= 64 && s[0] != '.' && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(uint8_t(c)) || c == '-' || c == '_';
  });
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool makeContainer(const std::string& dir, bool sm2, const std::string& commonName,
                   const TestCas& cas) {
  fs::create_directories(dir);
  for (auto [prefix, usage] :
       {std::pair{"sign", Usage::Signing}, std::pair{"enc", Usage::Encryption}}) {
    PkeyPtr key = generateKey(sm2);
    if (!key) return false;
    X509Ptr cert = issue(key.get(), commonName, usage, cas.issuerFor(key.get()));
    if (!cert || !writePrivateKey(key.get(), dir + "/" + prefix + ".key") ||
        !writeCertificate(cert.get(), dir + "/" + prefix + ".pem"))
      return false;
  }
  return profile::writeString(dir + "/container.ini", "container", "keyType", sm2 ? "SM2" : "RSA");
}

// `withFolders`: also the names of the applications and containers, which take reading folders
// and which the checks of presence and tries on every signature do not need.
void infoFrom(const IniSnapshot& ini, const std::string& serial, TokenInfo* info,
              bool withFolders) {
  TokenInfo t;
  t.serial = ini.getString("token", "serial", serial);
  t.label = ini.getString("token", "label", "");
  t.vid = ini.getString("token", "vid", "");
  t.pid = ini.getString("token", "pid", "");
  t.manufacturer = ini.getString("token", "manufacturer", "");
  t.hardwareVersion = ini.getString("token", "hardwareVersion", "");
  t.firmwareVersion = ini.getString("token", "firmwareVersion", "");
  t.keyType = ini.getString("token", "keyType", "RSA") == "SM2" ? KeyType::Sm2 : KeyType::Rsa2048;
  t.plugged = ini.getInt("token", "plugged", 0) != 0;
  t.maxRetries = ini.getInt("token", "maxRetries", 6);
  t.userRetriesLeft = ini.getInt("user", "retries", 0);
  t.adminRetriesLeft = ini.getInt("admin", "retries", 0);
  if (withFolders) t.applications = subfolders(tokenDir(serial) + "/applications");
  if (!t.applications.empty())
    t.containers =
        subfolders(tokenDir(serial) + "/applications/" + t.applications[0] + "/containers");
  *info = t;
}

bool readInfo(const std::string& serial, TokenInfo* info, bool withFolders = true) {
  IniSnapshot ini;
  if (!ini.read(iniOf(serial))) return false;
  infoFrom(ini, serial, info, withFolders);
  return true;
}

bool setPlugged(const std::string& serial, bool plugged, std::string* error) {
  StoreLock lock;
  if (!lock.held()) return fail(error, "the token store cannot be locked");
  TokenInfo t;
  if (!readInfo(serial, &t)) return fail(error, "no token with serial " + serial);
  if (plugged ? !platform::usb::plugEmulated(t.vid, t.pid, t.serial, error)
              : !platform::usb::unplugEmulated(t.vid, t.pid, t.serial, error))
    return false;
  if (!profile::writeString(iniOf(serial), "token", "plugged", plugged ? "1" : "0"))
    return fail(error, "cannot write " + iniOf(serial));
  return true;
}

}  // namespace

// The CA's folder lives beside the tokens; no token may take its name.
bool serialIsReserved(const std::string& serial) {
  std::string lower = serial;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  return lower == "ca";
}

// The certificate's bytes as they stand in its PEM file. Parsing a certificate is costly with
// OpenSSL 3 and whoever asks parses it anyway, so only the PEM armour is taken off here. The file
// is read whole and unwrapped in memory: a file BIO reads it line by line.
bool readCertificateDer(const std::string& pemPath, std::string* der) {
  std::string pem;
  {
    std::ifstream in(pemPath, std::ios::binary);
    if (!in) return false;
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const bool read = PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1;
  const bool isCertificate = read && std::strcmp(name, PEM_STRING_X509) == 0 && length > 0;
  if (isCertificate) der->assign(reinterpret_cast<char*>(data), size_t(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return isCertificate;
}

bool isStoreName(const std::string& name) { return isName(name); }

bool isContainerName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name[0] != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(uint8_t(c)) || std::strchr("-_.{}@", c) != nullptr;
         });
}

std::string tokenIni(const std::string& serial) { return tokenDir(serial) + "/token.ini"; }

std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory() && e.path().filename().string()[0] != '.')
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* keyTypeName(KeyType type) { return type == KeyType::Sm2 ? "SM2" : "RSA"; }

KeyType containerKeyType(const std::string& containerDir, KeyType tokenType) {
  IniSnapshot ini;
  if (!ini.read(containerDir + "/container.ini")) return tokenType;
  const std::string type = ini.getString("container", "keyType", "");
  if (type == "SM2") return KeyType::Sm2;
  if (type == "RSA") return KeyType::Rsa2048;
  return tokenType;
}

bool writePin(const std::string& ini, const char* section, const std::string& pin, int retries) {
  // A user PIN set anew ends what this process remembers of the old one.
  if (std::strcmp(section, "user") == 0) memory::forgetPin(ini);
  const PinHash h = hashPin(pin);
  return !h.hash.empty() && profile::writeString(ini, section, "salt", h.salt) &&
         profile::writeString(ini, section, "hash", h.hash) &&
         profile::writeString(ini, section, "iterations", std::to_string(h.iterations)) &&
         profile::writeString(ini, section, "retries", std::to_string(retries));
}

std::string containerDir(const KeyRef& ref) {
  if (!isName(ref.serial) || serialIsReserved(ref.serial) || !isName(ref.application) ||
      !isContainerName(ref.container))
    return std::string();
  return tokenDir(ref.serial) + "/applications/" + ref.application + "/containers/" + ref.container;
}

std::string privateKeyFile(const KeyRef& ref) {
  const std::string dir = containerDir(ref);
  if (dir.empty()) return std::string();
  return dir + (ref.usage == Usage::Signing ? "/sign.key" : "/enc.key");
}

std::string tokensDir() { return platform::machine::root() + "/tokens"; }

std::string tokenDir(const std::string& serial) { return tokensDir() + "/" + serial; }

std::string caCertificatePath() { return tokensDir() + "/ca/ca.pem"; }

bool ensureCa(std::string* error) {
  StoreLock lock;
  if (!lock.held()) return fail(error, "the token store cannot be locked");
  TestCas cas;
  return loadCas(&cas, error);
}

std::string devicePath(const std::string& vid, const std::string& pid, const std::string& serial) {
  return platform::usb::interfacePath(vid, pid, serial);
}

std::string usbDeviceFile(const std::string& vid, const std::string& pid,
                          const std::string& serial) {
  return platform::usb::emulatedDeviceFile(vid, pid, serial);
}

bool addToken(const NewToken& wanted, std::string* error) {
  if (!isName(wanted.serial))
    return fail(error, "the serial must be 1-64 letters, digits, '-' or '_'");
  if (serialIsReserved(wanted.serial))
    return fail(error, "the serial " + wanted.serial + " is reserved");
  if (!isHexId(wanted.vid) || !isHexId(wanted.pid))
    return fail(error, "vendor and product ids are four hexadecimal digits");
  if (!isName(wanted.application) || !isName(wanted.container))
    return fail(error, "application and container names must be letters, digits, '-' or '_'");
  if (wanted.userPin.empty() || wanted.adminPin.empty())
    return fail(error, "both PINs must be given");
  if (wanted.maxRetries < 1 || wanted.maxRetries > 15)
    return fail(error, "retries must be 1 to 15");

  StoreLock lock;
  if (!lock.held()) return fail(error, "the token store cannot be locked");
  if (fs::exists(tokenDir(wanted.serial)))
    return fail(error, "a token with serial " + wanted.serial + " exists");
  TestCas cas;
  if (!loadCas(&cas, error)) return false;

  // Built in a folder of its own and renamed into place: readers never see half a token.
  const std::string building =
      tokensDir() + "/.new-" + wanted.serial + "-" + std::to_string(getpid());
  std::error_code ec;
  fs::remove_all(building, ec);
  fs::create_directories(building, ec);
  ::chmod(building.c_str(), 0700);
  const std::string ini = building + "/token.ini";
  const bool sm2 = wanted.keyType == KeyType::Sm2;
  const std::string app = building + "/applications/" + wanted.application;
  bool ok = !ec && makeContainer(app + "/containers/" + wanted.container, sm2,
                                 wanted.subjectName.empty()
                                     ? (wanted.label.empty() ? wanted.serial : wanted.label)
                                     : wanted.subjectName,
                                 cas);
  fs::create_directories(app + "/files", ec);
  ok = ok && !ec && profile::writeString(ini, "token", "serial", wanted.serial) &&
       profile::writeString(ini, "token", "label", wanted.label) &&
       profile::writeString(ini, "token", "vid", upper(wanted.vid)) &&
       profile::writeString(ini, "token", "pid", upper(wanted.pid)) &&
       profile::writeString(ini, "token", "manufacturer", wanted.manufacturer) &&
       profile::writeString(ini, "token", "hardwareVersion", wanted.hardwareVersion) &&
       profile::writeString(ini, "token", "firmwareVersion", wanted.firmwareVersion) &&
       profile::writeString(ini, "token", "keyType", sm2 ? "SM2" : "RSA") &&
       profile::writeString(ini, "token", "maxRetries", std::to_string(wanted.maxRetries)) &&
       profile::writeString(ini, "token", "plugged", "0") &&
       writePin(ini, "user", wanted.userPin, wanted.maxRetries) &&
       writePin(ini, "admin", wanted.adminPin, wanted.maxRetries);
  if (ok) {
    ::chmod(ini.c_str(), 0600);
    fs::rename(building, tokenDir(wanted.serial), ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove_all(building, ec);
    return fail(error, "cannot make the token " + wanted.serial);
  }
  return true;
}

bool removeToken(const std::string& serial, std::string* error) {
  if (!isName(serial)) return fail(error, "no token with serial " + serial);
  TokenInfo t;
  if (!tokenInfo(serial, &t)) return fail(error, "no token with serial " + serial);
  if (t.plugged && !unplug(serial, error)) return false;
  StoreLock lock;
  memory::forgetToken(iniOf(serial));
  std::error_code ec;
  fs::remove_all(tokenDir(serial), ec);
  return ec ? fail(error, "cannot remove " + tokenDir(serial)) : true;
}

bool plug(const std::string& serial, std::string* error) {
  if (!isName(serial)) return fail(error, "no token with serial " + serial);
  return setPlugged(serial, true, error);
}

bool unplug(const std::string& serial, std::string* error) {
  if (!isName(serial)) return fail(error, "no token with serial " + serial);
  const bool done = setPlugged(serial, false, error);
  // What this process keeps of the token ends with it, not at its next use.
  memory::forgetToken(iniOf(serial));
  return done;
}

bool tokenInfo(const std::string& serial, TokenInfo* info) {
  if (!isName(serial) || serialIsReserved(serial)) return false;
  StoreLock lock(StoreLock::kShared);
  return readInfo(serial, info);
}

std::vector<TokenInfo> listTokens() {
  StoreLock lock(StoreLock::kShared);
  std::vector<TokenInfo> tokens;
  for (const std::string& name : subfolders(tokensDir())) {
    TokenInfo t;
    if (!serialIsReserved(name) && readInfo(name, &t)) tokens.push_back(t);
  }
  return tokens;
}

bool isPresent(const std::string& serial) {
  TokenInfo t;
  return presentToken(serial, &t);
}

bool presentToken(const std::string& serial, TokenInfo* info) {
  memory::PlugIn ignored;
  return presentToken(serial, info, &ignored);
}

bool presentToken(const std::string& serial, TokenInfo* info, memory::PlugIn* plugIn) {
  if (!isName(serial) || serialIsReserved(serial)) return false;
  if (const uint64_t generation = watch::generation()) {
    const std::shared_ptr<const IniSnapshot> ini = watch::iniAt(iniOf(serial), generation);
    if (!ini) return false;
    infoFrom(*ini, serial, info, false);
    plugIn->deviceFile = usbDeviceFile(info->vid, info->pid, info->serial);
    plugIn->version = watch::versionAt(plugIn->deviceFile, generation);
    return plugIn->version.known;
  }
  StoreLock lock(StoreLock::kShared);
  if (!readInfo(serial, info, false)) return false;
  plugIn->deviceFile = usbDeviceFile(info->vid, info->pid, info->serial);
  plugIn->version = memory::versionOf(plugIn->deviceFile);
  return plugIn->version.known;
}

PinResult verifyPin(const std::string& serial, PinKind kind, const std::string& pin,
                    int* retriesLeft) {
  return checkPin(serial, kind, pin, retriesLeft, false);
}

PinResult checkPin(const std::string& serial, PinKind kind, const std::string& pin,
                   int* retriesLeft, bool mustBePresent) {
  if (!isName(serial) || serialIsReserved(serial)) return PinResult::NoToken;
  const std::string file = iniOf(serial);
  const bool user = kind == PinKind::User;
  const char* section = user ? "user" : "admin";
  auto storedHash = [&](const IniSnapshot& ini) {
    return PinHash{ini.getString(section, "salt", ""), ini.getString(section, "hash", ""),
                   ini.getInt(section, "iterations", 0)};
  };
  // What this process remembers of the user PIN it accepted: for a plugged-in token, and only
  // while the PIN has all its tries.
  auto record = [](const PinHash& h) { return memory::PinRecord{h.salt, h.hash, h.iterations}; };
  memory::PlugIn plugIn;
  auto settled = [&](PinResult result, int left, const PinHash& checked) {
    if (retriesLeft) *retriesLeft = left;
    if (user && result == PinResult::Ok && plugIn.version.known)
      memory::rememberPin(file, plugIn, record(checked), pin);
    else if (user && !plugIn.version.known)
      memory::forgetToken(file);  // pulled out: its memory ends
    else if (user)
      memory::forgetPin(file);
    return result;
  };
  // The hash is worked out outside the store's lock, so that signers on other connections do not
  // wait for it; the counter is then settled under the lock against the state as it is by then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    PinHash checked;
    bool full = false;
    {
      // What was read since the store last changed holds as it is; otherwise token.ini is read
      // under the store's shared lock.
      const uint64_t generation = watch::generation();
      std::optional<StoreLock> lock;
      std::shared_ptr<const IniSnapshot> kept;
      IniSnapshot own;
      if (generation) {
        kept = watch::iniAt(file, generation);
        if (!kept) return settled(PinResult::NoToken, 0, checked);
      } else {
        lock.emplace(StoreLock::kShared);
        if (!own.read(file)) return settled(PinResult::NoToken, 0, checked);
      }
      const IniSnapshot& ini = kept ? *kept : own;
      if (user || mustBePresent) {
        plugIn.deviceFile =
            usbDeviceFile(ini.getString("token", "vid", ""), ini.getString("token", "pid", ""),
                          ini.getString("token", "serial", serial));
        plugIn.version = watch::versionAt(plugIn.deviceFile, generation);
      }
      if (mustBePresent && !plugIn.version.known) {  // no try is spent
        memory::forgetToken(file);
        if (retriesLeft) *retriesLeft = 0;
        return PinResult::NoToken;
      }
      int left = ini.getInt(section, "retries", 0);
      if (left <= 0) return settled(PinResult::Locked, left, checked);
      checked = storedHash(ini);
      full = left == ini.getInt("token", "maxRetries", 6);
      // The PIN accepted last, on a counter that no wrong PIN has touched since: nothing to
      // write, nothing to work out.
      if (user && full && plugIn.version.known &&
          memory::pinAccepted(file, plugIn, record(checked), pin)) {
        if (retriesLeft) *retriesLeft = left;
        return PinResult::Ok;
      }
      if (user && !full) memory::forgetPin(file);  // a wrong PIN was given since
    }
    const bool matches = pinMatches(checked, pin);
    if (matches && full) {
      // The right PIN on a token that has all its tries changes nothing, so it is settled under
      // the shared lock: signers do not queue behind one another for a counter none of them
      // writes. Any other outcome writes the counter and is settled under the exclusive lock.
      StoreLock lock(StoreLock::kShared);
      IniSnapshot ini;
      if (!ini.read(file)) return settled(PinResult::NoToken, 0, checked);
      if (storedHash(ini).hash != checked.hash) continue;  // the PIN was changed meanwhile
      const int left = ini.getInt(section, "retries", 0);
      if (left > 0 && left == ini.getInt("token", "maxRetries", 6))
        return settled(PinResult::Ok, left, checked);
    }
    StoreLock lock;
    IniSnapshot ini;
    if (!ini.read(file)) return settled(PinResult::NoToken, 0, checked);
    if (storedHash(ini).hash != checked.hash) continue;  // the PIN was changed meanwhile
    const int left = ini.getInt(section, "retries", 0);
    PinResult result;
    int now;
    if (left <= 0) {
      result = PinResult::Locked;
      now = left;
    } else if (matches) {
      result = PinResult::Ok;
      now = ini.getInt("token", "maxRetries", 6);
    } else {
      now = left - 1;
      result = now > 0 ? PinResult::Wrong : PinResult::Locked;
    }
    if (now != left) profile::writeString(file, section, "retries", std::to_string(now));
    return settled(result, now, checked);
  }
  return settled(PinResult::NoToken, 0, PinHash{});
}

std::vector<std::string> containerNames(const std::string& serial, const std::string& application) {
  if (!isName(serial) || serialIsReserved(serial) || !isName(application)) return {};
  StoreLock lock(StoreLock::kShared);
  return subfolders(tokenDir(serial) + "/applications/" + application + "/containers");
}

bool readCertificate(const KeyRef& ref, std::string* der) {
  const std::string dir = containerDir(ref);
  if (dir.empty()) return false;
  StoreLock lock(StoreLock::kShared);
  return readCertificateDer(dir + (ref.usage == Usage::Signing ? "/sign.pem" : "/enc.pem"), der);
}

namespace {

// Sets the PIN of `section` to `newPin`, with all its tries, once the PIN that guards the change
// (the old one, or the admin PIN) has been checked as verifyPin checks it; a wrong guarding PIN
// spends a try and changes nothing.
PinResult replacePin(const std::string& serial, PinKind guard, const std::string& guardPin,
                     const char* section, const std::string& newPin, int* retriesLeft) {
  if (!isName(serial) || serialIsReserved(serial)) return PinResult::NoToken;
  if (newPin.empty()) {
    TokenInfo t;
    if (!tokenInfo(serial, &t)) return PinResult::NoToken;
    if (retriesLeft) *retriesLeft = guard == PinKind::User ? t.userRetriesLeft : t.adminRetriesLeft;
    return PinResult::Wrong;
  }
  const PinResult checked = verifyPin(serial, guard, guardPin, retriesLeft);
  if (checked != PinResult::Ok) return checked;
  StoreLock lock;
  if (!lock.held()) return PinResult::NoToken;
  IniSnapshot ini;
  if (!ini.read(iniOf(serial))) return PinResult::NoToken;
  const int maxRetries = ini.getInt("token", "maxRetries", 6);
  if (!writePin(iniOf(serial), section, newPin, maxRetries)) return PinResult::NoToken;
  return PinResult::Ok;
}

}  // namespace

PinResult changePin(const std::string& serial, PinKind kind, const std::string& oldPin,
                    const std::string& newPin, int* retriesLeft) {
  return replacePin(serial, kind, oldPin, kind == PinKind::User ? "user" : "admin", newPin,
                    retriesLeft);
}

PinResult unblockUserPin(const std::string& serial, const std::string& adminPin,
                         const std::string& newUserPin, int* retriesLeft) {
  return replacePin(serial, PinKind::Admin, adminPin, "user", newUserPin, retriesLeft);
}

}  // namespace tokenstore
