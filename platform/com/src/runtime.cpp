#include "platform/com/runtime.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "platform/com/library.h"
#include "platform/com/server.h"
#include "platform/file_news.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/winerror.h"

namespace platform::com {

namespace {

struct ThreadState {
  int count = 0;
  uint32_t model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadState t_state;
// Why this thread's last activation could not use its library; see lastLoadError.
thread_local std::string t_loadError;

struct LoadedServer {
  Library library;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  // Since when the library has said it is idle at every look, if it has.
  std::optional<std::chrono::steady_clock::time_point> idleSince;
};

// Libraries stay loaded until CoFreeUnusedLibraries finds them idle. The lock is held across an
// activation so that no library is unloaded between its class factory and the new object.
// Recursive: a control may activate another class while it creates an object.
std::recursive_mutex g_mutex;
std::map<std::string, LoadedServer>& servers() {
  static std::map<std::string, LoadedServer> map;
  return map;
}

// Only "not there" is an answer about the registry; any other failure (a hive that could not be
// read: descriptors used up, an I/O error) says nothing about it and must not be kept as one.
bool definiteAnswer(long rc) {
  return rc == kErrorSuccess || rc == kErrorFileNotFound || rc == kErrorBadPathname;
}

std::string inprocServerPath(const CLSID& clsid, bool* readFailed) {
  *readFailed = false;
  reg::Key key;
  long rc =
      reg::openKey(reg::Root::ClassesRoot, "CLSID\\" + guidToString(clsid) + "\\InprocServer32",
                   reg::Access::Read, &key);
  if (rc != 0) {
    *readFailed = !definiteAnswer(rc);
    return std::string();
  }
  reg::Value value;
  rc = reg::queryValue(key, "", &value);
  if (rc != 0) {
    *readFailed = !definiteAnswer(rc);
    return std::string();
  }
  if (value.type == reg::REG_EXPAND_SZ) return paths::expandEnvironment(value.text);
  if (value.type == reg::REG_SZ) return value.text;
  return std::string();
}

std::string canonicalPath(const std::string& native) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(native, ec);
  return ec ? native : p.string();
}

// ---- what activation looked up, kept as Windows keeps its class table ---------------------------
//
// Reading the hives, mapping the server's path into the machine and canonicalising it cost more
// than the rest of an activation, and a page's request activates several times. So the answers
// are kept under the state they were read in: the hives of HKEY_CLASSES_ROOT (whoever wrote them,
// this process or another, through regsvr32 or a repair), and machine.ini, whose facts decide
// where "%ProgramFiles%" leads. The first activation after any change looks again.

std::string statText(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "-" : std::string();
  char text[96];
  std::snprintf(text, sizeof text, "%ju:%ju:%jd:%jd", static_cast<uintmax_t>(st.st_dev),
                static_cast<uintmax_t>(st.st_ino), static_cast<intmax_t>(st.st_size),
                static_cast<intmax_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  return text;
}

// Empty when the state cannot be told: nothing is kept or used then.
std::string lookupVersion() {
  std::string version = reg::hivesVersion(reg::Root::ClassesRoot);
  if (version.empty()) return version;
  const std::string facts = statText(machine::root() + "/machine.ini");
  if (facts.empty()) return facts;
  return version + "machine.ini|" + facts;
}

// ---- news of a change to what a kept look-up was read from
// ----------------------------------------
//
// Even those versions took four looks at files per activation, and a page's request activates
// three times. So the kernel is asked to tell: every folder on the way to a hive, to machine.ini
// and to a kept server's library (and, where a link stands on the way, on the way to where it
// leads) is watched for a change to the entry that the path takes next. The kernel queues that
// news before the call that made the change returns, in whatever process, so a look-up checked
// while the count stood at a value holds while it still stands there. Where nothing can be
// watched the count is 0, and every look-up is checked by its versions as before.

class LookupNews {
 public:
  LookupNews() : forks_(news::forkCount()) {}

  // The count now; 0 when nothing is watched.
  uint64_t count() {
    // Requests on several connections activate at once; without news none waits for the lock.
    if (quick_.nothingNew()) return count_.load();
    std::lock_guard<std::mutex> lock(mutex_);
    quick_.withdraw();
    afterFork();
    if (fd_ < 0) return 0;
    {
      news::Taking taking = quick_.taking();
      if (drain()) {
        ++count_;
        // Folders may have been made anew: each path is watched again before it is trusted.
        watched_.clear();
      }
    }
    quick_.publish(fd_, forks_);
    return count_.load();
  }

  // Watches every path; false when one of them cannot be watched.
  bool watch(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue may be closed below; the next count takes the lock and says again.
    quick_.withdraw();
    afterFork();
    if (fd_ < 0) {
      const auto now = std::chrono::steady_clock::now();
      if (failedAt_ && now - *failedAt_ < std::chrono::seconds(1)) return false;
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) {
        failedAt_ = now;
        return false;
      }
      failedAt_.reset();
    }
    for (const std::string& path : paths) {
      if (watched_.count(path)) continue;
      if (!watchAlong(path, 0)) {
        // Out of watches: nothing is trusted from the watch any more.
        ::close(fd_);
        fd_ = -1;
        ++count_;
        watched_.clear();
        names_.clear();
        failedAt_ = std::chrono::steady_clock::now();
        return false;
      }
      if (watched_.size() >= kMaxPaths) watched_.clear();
      watched_.insert(path);
    }
    return true;
  }

 private:
  static constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  static constexpr size_t kMaxPaths = 1024;
  static constexpr int kMaxLinks = 8;

  // A child made by fork shares the parent's queue: it must not take the parent's news.
  void afterFork() {
    const uint64_t forks = news::forkCount();
    if (forks == forks_) return;
    forks_ = forks;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ++count_;
    watched_.clear();
    names_.clear();
  }

  bool drain() {
    return news::drain(fd_, [this](const inotify_event& e) {
      if (e.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
        return true;
      // A folder on the way (/tmp, say) sees many changes; only its entry on the way counts.
      auto it = names_.find(e.wd);
      return it == names_.end() || e.len == 0 || it->second.count(e.name) > 0;
    });
  }

  // Watches the folders on the way to `path`, each for the entry the way takes next; a link on
  // the way is followed. A part of the way that is not there is reported by its folder's watch.
  bool watchAlong(const std::string& path, int links) {
    if (links > kMaxLinks || path.empty() || path[0] != '/') return true;
    std::vector<std::string> parts;
    for (size_t at = 1; at <= path.size();) {
      const size_t end = std::min(path.find('/', at), path.size());
      if (end > at) parts.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    std::string folder = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
      const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents | IN_ONLYDIR);
      if (wd < 0) return errno == ENOENT || errno == ENOTDIR;
      names_[wd].insert(parts[i]);
      const std::string next = (folder == "/" ? folder : folder + "/") + parts[i];
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) return true;
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0) return true;
        std::string rest(target, static_cast<size_t>(n));
        if (rest[0] != '/') rest = folder + "/" + rest;
        for (size_t j = i + 1; j < parts.size(); ++j) rest += "/" + parts[j];
        return watchAlong(rest, links + 1);
      }
      folder = next;
    }
    return true;
  }

  std::mutex mutex_;
  uint64_t forks_;
  int fd_ = -1;
  std::atomic<uint64_t> count_{1};
  news::QuickLook quick_;
  std::map<int, std::set<std::string>> names_;  // by watch: the entries on the way
  std::set<std::string> watched_;               // paths watched since the count last moved
  std::optional<std::chrono::steady_clock::time_point> failedAt_;
};

LookupNews& news() {
  static LookupNews n;
  return n;
}

// What every look-up depends on besides its own library: the hives and machine.ini.
std::vector<std::string> sharedSources() {
  std::vector<std::string> paths = reg::hiveFiles(reg::Root::ClassesRoot);
  paths.push_back(machine::root() + "/machine.ini");
  return paths;
}

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

struct ClassLookup {
  std::string version;
  // The server's canonical path; empty when the class has no in-process server.
  std::string native;
  // The library that stood at the registered path when it was mapped: one put in its place, or
  // a link that now leads elsewhere, is mapped again.
  std::string file;
  std::string mapped;  // the registered path mapped into the machine, before canonicalising
  uint64_t news = 0;   // the count of news at which it was last found true; 0: not yet
};

struct ProgIdLookup {
  std::string version;
  CLSID clsid = CLSID_NULL;  // CLSID_NULL when the ProgID names no class
  uint64_t news = 0;
};

// Few classes exist; the bound only keeps a caller that asks for ever new names from growing
// the tables.
constexpr size_t kMaxLookups = 256;
// Read by every activation at once; written when a look-up is made anew.
std::shared_mutex g_lookupMutex;
std::map<CLSID, ClassLookup, GuidLess> g_classes;
std::map<std::string, ProgIdLookup> g_progIds;

template <typename Map, typename K, typename V>
void remember(Map* map, const K& key, V value) {
  std::unique_lock<std::shared_mutex> lock(g_lookupMutex);
  if (map->size() >= kMaxLookups && map->find(key) == map->end()) map->clear();
  (*map)[key] = std::move(value);
}

// The canonical path of the class's in-process server, empty when it has none, or when the
// registry could not be read (`readFailed`; nothing is kept then, so the next call reads again).
std::string serverPathOf(const CLSID& clsid, bool* readFailed) {
  *readFailed = false;
  ClassLookup kept;
  bool have = false;
  uint64_t now = news().count();
  {
    std::shared_lock<std::shared_mutex> lock(g_lookupMutex);
    if (auto it = g_classes.find(clsid); it != g_classes.end()) {
      if (now != 0 && it->second.news == now) return it->second.native;
      kept = it->second;
      have = true;
    }
  }
  // Checked by its versions; watched from before the check, so that it is not checked again
  // until news comes.
  std::vector<std::string> sources = sharedSources();
  if (have && !kept.mapped.empty()) sources.push_back(kept.mapped);
  now = news().watch(sources) ? news().count() : 0;
  const std::string version = lookupVersion();
  if (!version.empty() && have && kept.version == version &&
      (kept.native.empty() || statText(kept.mapped) == kept.file)) {
    if (now != 0) {
      kept.news = now;
      remember(&g_classes, clsid, kept);
    }
    return kept.native;
  }
  // The version is taken before the reads: a change made while they run makes it stale, so what
  // they found is looked at again by the next activation.
  ClassLookup found;
  found.version = version;
  const std::string registered = inprocServerPath(clsid, readFailed);
  if (*readFailed) return std::string();
  if (!registered.empty()) {
    found.mapped = paths::toNative(registered);
    found.file = statText(found.mapped);
    found.native = canonicalPath(found.mapped);
  }
  // A registered library that is not there is not kept: the mapping of a missing path into the
  // machine's folders cannot know the letter case of what will be put there.
  if (!version.empty() && (registered.empty() || (!found.file.empty() && found.file != "-")))
    remember(&g_classes, clsid, found);
  return found.native;
}

// The loaded server for the canonical native path, loading it on first use. Call with g_mutex
// held.
HRESULT serverFor(const std::string& native, LoadedServer** out) {
  auto& map = servers();
  if (auto it = map.find(native); it != map.end()) {
    *out = &it->second;
    return S_OK;
  }
  LoadedServer server;
  if (!server.library.open(native, &t_loadError)) return kModuleNotFound;
  server.getClassObject =
      reinterpret_cast<DllGetClassObjectFn>(server.library.symbol("DllGetClassObject"));
  if (!server.getClassObject) {
    t_loadError = native + ": no DllGetClassObject";
    return CO_E_ERRORINDLL;
  }
  server.canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFn>(server.library.symbol("DllCanUnloadNow"));
  *out = &map.emplace(native, std::move(server)).first->second;
  return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t coinit) {
  const uint32_t model = coinit & COINIT_APARTMENTTHREADED;
  if (t_state.count > 0 && t_state.model != model) return RPC_E_CHANGED_MODE;
  if (t_state.count++ == 0) {
    t_state.model = model;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_state.count > 0) --t_state.count;
}

bool isThreadInitialized() { return t_state.count > 0; }

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (progId.empty()) return CO_E_CLASSSTRING;
  ProgIdLookup found;
  bool have = false;
  uint64_t now = news().count();
  if (now != 0) {
    std::shared_lock<std::shared_mutex> lock(g_lookupMutex);
    if (auto it = g_progIds.find(progId); it != g_progIds.end() && it->second.news == now) {
      found = it->second;
      have = true;
    }
  }
  if (!have) now = news().watch(reg::hiveFiles(reg::Root::ClassesRoot)) ? news().count() : 0;
  const std::string version = have ? found.version : reg::hivesVersion(reg::Root::ClassesRoot);
  if (!have && !version.empty()) {
    std::unique_lock<std::shared_mutex> lock(g_lookupMutex);
    if (auto it = g_progIds.find(progId); it != g_progIds.end() && it->second.version == version) {
      found = it->second;
      have = true;
    }
    if (have && now != 0 && found.news != now) {
      found.news = now;
      g_progIds[progId] = found;
    }
  }
  if (!have) {
    found.version = version;
    reg::Key key;
    reg::Value value;
    long rc = reg::openKey(reg::Root::ClassesRoot, progId + "\\CLSID", reg::Access::Read, &key);
    if (rc == 0) rc = reg::queryValue(key, "", &value);
    // A hive that could not be read is answered for this call only.
    if (!definiteAnswer(rc)) return REGDB_E_READREGDB;
    if (rc != 0 || (value.type != reg::REG_SZ && value.type != reg::REG_EXPAND_SZ) ||
        !parseGuid(value.text.data(), value.text.size(), &found.clsid))
      found.clsid = CLSID_NULL;
    if (!version.empty()) remember(&g_progIds, progId, found);
  }
  if (found.clsid == CLSID_NULL) return CO_E_CLASSSTRING;
  *clsid = found.clsid;
  return S_OK;
}

namespace {

// The checks of an activation and the server's path. The registry and the file system are read
// before the activation lock is taken, so that activations on other threads do not queue behind
// these reads; only the library table and the factory need the lock.
HRESULT serverPathFor(const CLSID& clsid, uint32_t context, std::string* path) {
  t_loadError.clear();
  if (!isThreadInitialized()) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  bool readFailed = false;
  *path = serverPathOf(clsid, &readFailed);
  if (readFailed) return REGDB_E_READREGDB;
  return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Call with g_mutex held.
HRESULT classObjectLocked(const CLSID& clsid, const std::string& native, const IID& iid,
                          void** object) {
  LoadedServer* server = nullptr;
  if (HRESULT hr = serverFor(native, &server); FAILED(hr)) return hr;
  return server->getClassObject(clsid, iid, object);
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void*, const IID& iid,
                         void** object) {
  // Windows answers a missing out-pointer here as a bad argument (CoCreateInstance: E_POINTER).
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  std::string native;
  if (HRESULT hr = serverPathFor(clsid, context, &native); FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return classObjectLocked(clsid, native, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string native;
  if (HRESULT hr = serverPathFor(clsid, context, &native); FAILED(hr)) return hr;
  // Held from the class factory to the new object, so that the library cannot be unloaded in
  // between.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  IClassFactory* factory = nullptr;
  HRESULT hr =
      classObjectLocked(clsid, native, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

void CoFreeUnusedLibrariesEx(uint32_t unloadDelayMs) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const auto now = std::chrono::steady_clock::now();
  auto& map = servers();
  for (auto it = map.begin(); it != map.end();) {
    LoadedServer& server = it->second;
    // A library without DllCanUnloadNow cannot say it is idle, so it stays.
    if (!server.canUnloadNow || server.canUnloadNow() != S_OK) {
      server.idleSince.reset();
      ++it;
      continue;
    }
    if (!server.idleSince) server.idleSince = now;
    if (now - *server.idleSince >= std::chrono::milliseconds(unloadDelayMs))
      it = map.erase(it);
    else
      ++it;
  }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelayMs); }

std::string lastLoadError() { return t_loadError; }

size_t loadedLibraryCount() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return servers().size();
}

}  // namespace platform::com
