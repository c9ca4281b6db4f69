// The certificates of the present tokens. Every request that chooses a certificate walks them,
// and reading every token's folders, settings and certificate files each time cost more than the
// signature that followed. What was read of a token is kept, with the version of each folder and
// file it came from, and read again when any of them is another: only their versions are looked
// at then. Presence is looked at on every call. Only public material is kept.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store_lock.h"
#include "store_paths.h"
#include "store_watch.h"
#include "token_ini.h"
#include "token_memory.h"

namespace tokenstore {

namespace {

using memory::FileVersion;
using memory::versionOf;

struct Versioned {
  std::string path;
  FileVersion version;
};

// What was read of one token's folder.
struct ReadToken {
  std::vector<Versioned> sources;  // token.ini, then every folder and file read
  std::string deviceFile;
  std::vector<StoredCertificate> certificates;
};

bool settled(const std::vector<Versioned>& sources) {
  for (const Versioned& v : sources)
    if (v.version.known && !v.version.settled) return false;
  return true;
}

bool upToDate(const std::vector<Versioned>& sources, uint64_t generation) {
  for (const Versioned& v : sources)
    if (watch::versionAt(v.path, generation) != v.version) return false;
  return true;
}

// Reads what the certificates of the token in folder `name` are; the store's lock held. Each
// source's version is taken before it is read, so that a change while reading shows next time.
bool readToken(const std::string& name, ReadToken* out) {
  ReadToken t;
  auto source = [&](const std::string& path) { t.sources.push_back({path, versionOf(path)}); };
  const std::string ini = tokenIni(name);
  source(ini);
  IniSnapshot settings;
  if (!settings.read(ini)) return false;
  // Of token.ini only what never changes after the token is made is kept: its counters change
  // with every wrong PIN and are not read here.
  const std::string serial = settings.getString("token", "serial", name);
  t.deviceFile = usbDeviceFile(settings.getString("token", "vid", ""),
                               settings.getString("token", "pid", ""), serial);
  const KeyType keyType =
      settings.getString("token", "keyType", "RSA") == "SM2" ? KeyType::Sm2 : KeyType::Rsa2048;
  const std::string label = settings.getString("token", "label", "");
  const std::string apps = tokenDir(name) + "/applications";
  source(apps);
  for (const std::string& app : subfolders(apps)) {
    const std::string containers = apps + "/" + app + "/containers";
    source(apps + "/" + app);
    source(containers);
    for (const std::string& container : subfolders(containers)) {
      const std::string dir = containers + "/" + container;
      source(dir);
      source(dir + "/container.ini");
      const KeyType containerType = containerKeyType(dir, keyType);
      for (auto [file, usage] :
           {std::pair{"/sign.pem", Usage::Signing}, std::pair{"/enc.pem", Usage::Encryption}}) {
        source(dir + file);
        StoredCertificate c;
        c.ref = {name, app, container, usage};
        c.keyType = containerType;
        c.label = label;
        if (readCertificateDer(dir + file, &c.der)) t.certificates.push_back(std::move(c));
      }
    }
  }
  *out = std::move(t);
  return true;
}

// What was read, by folder of the tokens and token. Its lock guards the table alone.
class ReadTokens {
 public:
  std::shared_ptr<const ReadToken> find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(key);
    return it == tokens_.end() ? nullptr : it->second;
  }
  void keep(const std::string& key, std::shared_ptr<const ReadToken> token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tokens_.size() >= kMaxTokens && !tokens_.count(key)) tokens_.clear();
    tokens_[key] = std::move(token);
  }

 private:
  static constexpr size_t kMaxTokens = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ReadToken>> tokens_;
};

ReadTokens& readTokens() {
  static ReadTokens tokens;
  return tokens;
}

// The folders of the tokens, listed again when the folder that holds them changes (a token is
// made or removed by renaming its folder).
std::vector<std::string> tokenFolders(uint64_t generation) {
  static std::mutex mutex;
  static Versioned listed;
  static std::vector<std::string> names;
  const std::string dir = tokensDir();
  const FileVersion now = watch::versionAt(dir, generation);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (now.known && listed.path == dir && listed.version == now) return names;
  }
  std::vector<std::string> found;
  {
    StoreLock lock(StoreLock::kShared);
    found = subfolders(dir);
  }
  std::lock_guard<std::mutex> lock(mutex);
  listed = now.settled ? Versioned{dir, now} : Versioned{};
  names = found;
  return found;
}

}  // namespace

std::vector<StoredCertificate> presentCertificates() {
  std::vector<StoredCertificate> certificates;
  // Versions looked at once since the store last changed are not looked at again.
  const uint64_t generation = watch::generation();
  for (const std::string& name : tokenFolders(generation)) {
    if (serialIsReserved(name)) continue;
    const std::string key = tokenIni(name);
    std::shared_ptr<const ReadToken> token = readTokens().find(key);
    if (!token || !upToDate(token->sources, generation)) {
      auto read = std::make_shared<ReadToken>();
      {
        StoreLock lock(StoreLock::kShared);
        if (!readToken(name, read.get())) continue;
      }
      if (settled(read->sources)) readTokens().keep(key, read);
      token = std::move(read);
    }
    if (!watch::versionAt(token->deviceFile, generation).known) continue;
    certificates.insert(certificates.end(), token->certificates.begin(), token->certificates.end());
  }
  return certificates;
}

}  // namespace tokenstore
