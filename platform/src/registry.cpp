// The registry calls over the hive files. Readers take no lock: a hive is only ever replaced
// whole by rename, so a reader opens either the old file or the new one. Writers serialise on a
// lock file beside the hive, so that no process writes over a change it has not seen.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/machine.h"
#include "platform/unique_fd.h"
#include "platform/winerror.h"
#include "regfile.h"
#include "regstore.h"
#include "regtree.h"
#include "regview.h"
#include "strutil.h"

namespace platform::reg {

// Builds handles; the only code that sets a Key's fields.
class KeyAccess {
 public:
  static Key make(Root root, const std::string& path, Access access) {
    Key k;
    k.root_ = root;
    k.path_ = path;
    k.access_ = access;
    k.valid_ = true;
    return k;
  }
};

namespace detail {
namespace {

// What tells one version of a hive file from another. Writers make the modification time
// strictly increase, so an inode number that the file system hands out again cannot bring back
// an old identity.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
  }
};

FileId idOf(const struct stat& st) {
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

struct CachedHive {
  bool exists = false;
  FileId id;
  std::unique_ptr<Node> tree;
};

// One lock for the cache and for every read-modify-write of this process; other processes are
// kept out by the hive's lock file.
std::mutex g_mutex;
std::map<std::string, CachedHive> g_cache;  // by hive file path

using Fd = UniqueFd;

// An exclusive flock on <registry>/<HIVE>.lock, released when the object goes (or the process
// dies).
class HiveLock {
 public:
  long acquire(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return kErrorCantWrite;
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return kErrorCantWrite;
    }
    fd_ = std::move(fd);
    return kErrorSuccess;
  }

 private:
  Fd fd_;
};

std::string registryDir() { return machine::root() + "/registry"; }
std::string hivePath(Root hive) { return registryDir() + "/" + rootName(hive) + ".reg"; }
std::string lockPath(Root hive) { return registryDir() + "/" + rootName(hive) + ".lock"; }

bool readAll(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

CachedHive* emptyHive(const std::string& path) {
  CachedHive& e = g_cache[path];
  e.exists = false;
  e.id = FileId();
  e.tree = std::make_unique<Node>();
  return &e;
}

// The hive as it is on disk now, parsed at most once per version of the file. g_mutex is held.
long loadLocked(Root hive, CachedHive** out) {
  const std::string path = hivePath(hive);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return kErrorCantRead;
    *out = emptyHive(path);
    return kErrorSuccess;
  }
  auto it = g_cache.find(path);
  if (it != g_cache.end() && it->second.exists && it->second.id == idOf(st)) {
    *out = &it->second;
    return kErrorSuccess;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) return kErrorCantRead;
    *out = emptyHive(path);
    return kErrorSuccess;
  }
  // The identity of what is read, not of what stat saw: a writer may have renamed in between.
  std::string text;
  if (::fstat(fd.get(), &st) != 0 || !readAll(fd.get(), &text)) return kErrorCantRead;
  std::vector<KeyBlock> blocks;
  if (!text.empty() && !parseRegText(text, &blocks, nullptr)) {
    g_cache.erase(path);
    return kErrorCantRead;
  }
  auto tree = std::make_unique<Node>();
  applyBlocks(blocks, hive, tree.get());
  CachedHive& e = g_cache[path];
  e.exists = true;
  e.id = idOf(st);
  e.tree = std::move(tree);
  *out = &e;
  return kErrorSuccess;
}

// Writes the tree to a temporary file in the registry folder and renames it over the hive.
// g_mutex and the hive's lock are held.
long storeLocked(Root hive, CachedHive* entry) {
  const std::string path = hivePath(hive);
  std::string text = std::string(kHeader5) + "\n\n";
  writeKey(rootName(hive), *entry->tree, true, "\n", &text);

  std::string tmpl = registryDir() + "/." + rootName(hive) + ".XXXXXX";
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return kErrorCantWrite;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t ns = int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
  if (entry->exists && ns <= entry->id.mtimeNs) ns = entry->id.mtimeNs + 1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000LL);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000LL);
  struct stat st;
  bool ok = writeAll(fd.get(), text) && ::fchmod(fd.get(), 0644) == 0 &&
            ::futimens(fd.get(), times) == 0 && ::fsync(fd.get()) == 0 &&
            ::fstat(fd.get(), &st) == 0;
  if (ok) ok = ::close(fd.release()) == 0;
  if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return kErrorCantWrite;
  }
  entry->exists = true;
  entry->id = idOf(st);
  return kErrorSuccess;
}

int hiveOrder(Root r) {
  switch (r) {
    case Root::LocalMachine:
      return 0;
    case Root::CurrentUser:
      return 1;
    case Root::Users:
      return 2;
    case Root::ClassesRoot:
      break;
  }
  return 3;
}

// Where a key lives: a hive and the path below it, or the classes view (HKEY_CLASSES_ROOT) and
// the path below its root.
struct Where {
  Root root = Root::CurrentUser;
  std::vector<std::string> parts;
  bool view() const { return root == Root::ClassesRoot; }
};

Where resolve(Root root, const std::string& path) {
  Where w;
  w.root = root;
  w.parts = splitPath(path);
  return w;
}

// Windows refuses a subkey path that begins with a separator.
bool badPath(const std::string& subKey) { return !subKey.empty() && subKey[0] == '\\'; }

// But for an open right below HKEY_CLASSES_ROOT, which takes "\\CLSID" for "CLSID".
bool badOpenPath(Root root, const std::string& subKey) {
  return root != Root::ClassesRoot && badPath(subKey);
}

bool elevated() { return machine::facts().elevated; }

template <typename N>
N* descend(N* n, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) {
    if (!n) return nullptr;
    n = n->child(p);
  }
  return n;
}

Node* makeNode(Node* tree, const std::vector<std::string>& parts, bool* changed,
               bool* lastCreated) {
  Node* n = tree;
  bool made = false;
  for (const std::string& p : parts) {
    n = n->addChild(p, &made);
    *changed = *changed || made;
  }
  if (lastCreated) *lastCreated = !parts.empty() && made;
  return n;
}

// A read of the key at `w`: fn gets it as a view (one side only for the hives), `missing` is the
// answer when there is no such key.
long readKey(const Where& w, long missing, const std::function<long(const ViewKey& key)>& fn) {
  if (w.view()) {
    return readHives({Root::CurrentUser, Root::LocalMachine},
                     [&](const std::vector<const Node*>& trees) {
                       ViewKey k = viewFind(trees[0], trees[1], w.parts);
                       return k.found ? fn(k) : missing;
                     });
  }
  return readHive(w.root, [&](const Node& tree) {
    ViewKey k;
    k.user = descend(&tree, w.parts);
    k.found = k.user != nullptr;
    return k.found ? fn(k) : missing;
  });
}

// A write to one hive; fn sets `changed` when it changed the tree.
long modifyOne(Root hive, const std::function<long(Node* tree, bool* changed)>& fn) {
  return modifyHives({hive}, [&](const std::vector<Node*>& trees, std::vector<bool>* changed) {
    bool c = false;
    long rc = fn(trees[0], &c);
    (*changed)[0] = c;
    return rc;
  });
}

// A write through the classes view, to whichever side the view sends it.
long modifyView(const std::function<long(const ViewTrees& trees)>& fn) {
  return modifyHives({Root::CurrentUser, Root::LocalMachine},
                     [&](const std::vector<Node*>& trees, std::vector<bool>* changed) {
                       bool user = false, machine = false;
                       long rc = fn(ViewTrees{trees[0], trees[1], &user, &machine});
                       (*changed)[0] = user;
                       (*changed)[1] = machine;
                       return rc;
                     });
}

// A write to the key at `w`, on either kind of root.
long modifyKey(const Where& w, const std::function<long(Node* tree, bool* changed)>& plain,
               const std::function<long(const ViewTrees& trees)>& view) {
  return w.view() ? modifyView(view) : modifyOne(w.root, plain);
}

// A line break or NUL in a name could not be written into the hive's text, so such names are
// refused before they reach it.
bool storableName(const std::string& name) {
  return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool storablePath(const std::vector<std::string>& parts) {
  return std::all_of(parts.begin(), parts.end(), storableName);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

long readHive(Root hive, const std::function<long(const Node& tree)>& fn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  CachedHive* e = nullptr;
  long rc = loadLocked(hive, &e);
  if (rc != kErrorSuccess) return rc;
  return fn(*e->tree);
}

long readHives(const std::vector<Root>& hives,
               const std::function<long(const std::vector<const Node*>& trees)>& fn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<const Node*> trees;
  for (Root h : hives) {
    CachedHive* e = nullptr;
    long rc = loadLocked(h, &e);
    if (rc != kErrorSuccess) return rc;
    trees.push_back(e->tree.get());
  }
  // Loading a later hive never drops an earlier one from the cache: each has its own entry.
  return fn(trees);
}

long modifyHives(const std::vector<Root>& hivesIn, const HiveMutator& fn) {
  std::vector<Root> hives = hivesIn;
  std::sort(hives.begin(), hives.end(), [](Root a, Root b) { return hiveOrder(a) < hiveOrder(b); });
  std::lock_guard<std::mutex> lock(g_mutex);
  std::error_code ec;
  std::filesystem::create_directories(registryDir(), ec);
  std::vector<HiveLock> locks(hives.size());
  std::vector<CachedHive*> entries(hives.size());
  std::vector<Node*> trees(hives.size());
  for (size_t i = 0; i < hives.size(); ++i) {
    long rc = locks[i].acquire(lockPath(hives[i]));
    if (rc == kErrorSuccess) rc = loadLocked(hives[i], &entries[i]);
    if (rc != kErrorSuccess) return rc;
    trees[i] = entries[i]->tree.get();
  }
  // The caller's order of trees, whatever the order of locking.
  std::vector<Node*> callerTrees;
  for (Root h : hivesIn) {
    for (size_t i = 0; i < hives.size(); ++i)
      if (hives[i] == h) callerTrees.push_back(trees[i]);
  }
  std::vector<bool> changed(hivesIn.size(), false);
  long rc = fn(callerTrees, &changed);
  // Only a change of the machine's hive needs an elevated user: a call may look at it, or find
  // that it writes to the user's side of the classes view only.
  if (rc == kErrorSuccess) {
    for (size_t k = 0; k < hivesIn.size(); ++k)
      if (changed[k] && hivesIn[k] == Root::LocalMachine && !elevated()) rc = kErrorAccessDenied;
  }
  if (rc != kErrorSuccess) {
    // A changed tree that is not written must not stay cached: the file still holds the truth.
    if (std::find(changed.begin(), changed.end(), true) != changed.end()) {
      for (Root h : hives) g_cache.erase(hivePath(h));
    }
    return rc;
  }
  for (size_t k = 0; k < hivesIn.size(); ++k) {
    if (!changed[k]) continue;
    for (size_t i = 0; i < hives.size(); ++i) {
      if (hives[i] != hivesIn[k]) continue;
      rc = storeLocked(hives[i], entries[i]);
      if (rc != kErrorSuccess) {
        for (Root h : hives) g_cache.erase(hivePath(h));
        return rc;
      }
    }
  }
  return kErrorSuccess;
}

}  // namespace detail

std::vector<std::string> hiveFiles(Root root) {
  if (root == Root::ClassesRoot)
    return {detail::hivePath(Root::CurrentUser), detail::hivePath(Root::LocalMachine)};
  return {detail::hivePath(root)};
}

std::string hivesVersion(Root root) {
  std::string version;
  for (const std::string& path : hiveFiles(root)) {
    version += path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // A hive that cannot be looked at is no state to keep anything under.
      if (errno != ENOENT) return std::string();
      version += "|-\n";
      continue;
    }
    const detail::FileId id = detail::idOf(st);
    char text[96];
    std::snprintf(text, sizeof text, "|%ju:%ju:%jd:%jd\n", static_cast<uintmax_t>(id.dev),
                  static_cast<uintmax_t>(id.ino), static_cast<intmax_t>(id.size),
                  static_cast<intmax_t>(id.mtimeNs));
    version += text;
  }
  return version;
}

using detail::badOpenPath;
using detail::badPath;
using detail::Node;
using detail::Where;

// ---- keys ---------------------------------------------------------------------------------------

namespace {

// The checks of a call through a handle: 6 for a closed one, 161 for a path that begins with a
// separator, 1018 when the handle's key is gone.
long checkHandle(const Key& key, const std::string& subKey = std::string()) {
  if (!key.valid()) return kErrorInvalidHandle;
  if (badPath(subKey)) return kErrorBadPathname;
  return detail::readKey(detail::resolve(key.root(), key.path()), kErrorKeyDeleted,
                         [](const detail::ViewKey&) { return kErrorSuccess; });
}

std::string childPath(const std::string& parent, const std::string& sub) {
  return detail::joinPath(detail::splitPath(parent + "\\" + sub));
}

// Opening for more than reading: the machine's keys (and the view's keys that are the machine's,
// not the user's) need an elevated user.
bool mayWrite(const Where& w, bool usersSideOfTheView) {
  if (w.view() && usersSideOfTheView) return true;
  return (!w.view() && w.root != Root::LocalMachine) || detail::elevated();
}

// RegCreateKeyEx below `base`, which must still exist (1018 otherwise: the key is never made
// again through a handle whose key was deleted).
long createBelow(Root root, const std::vector<std::string>& base, const std::string& subKey,
                 Access access, Key* out, bool* created) {
  *out = Key();
  if (badPath(subKey)) return kErrorBadPathname;
  Where w = detail::resolve(root, std::string());
  w.parts = detail::concat(base, detail::splitPath(subKey));
  if (!detail::storablePath(w.parts)) return kErrorInvalidParameter;
  bool made = false;
  bool usersSide = false;
  long rc = detail::modifyKey(
      w,
      [&](Node* tree, bool* changed) {
        if (!detail::descend(tree, base)) return kErrorKeyDeleted;
        detail::makeNode(tree, w.parts, changed, &made);
        return kErrorSuccess;
      },
      [&](const detail::ViewTrees& trees) {
        if (!detail::viewFind(trees.user, trees.machine, base).found) return kErrorKeyDeleted;
        detail::viewCreate(trees, w.parts, &made);
        usersSide = detail::viewFind(trees.user, trees.machine, w.parts).user != nullptr;
        return kErrorSuccess;
      });
  if (rc != kErrorSuccess) return rc;
  if (access != Access::Read && !mayWrite(w, usersSide)) return kErrorAccessDenied;
  if (created) *created = made;
  *out = KeyAccess::make(root, detail::joinPath(w.parts), access);
  return kErrorSuccess;
}

// RegDeleteKey / RegDeleteTree of `subKey` below `base`, which must still exist.
long deleteBelow(Root root, const std::vector<std::string>& base, const std::string& subKey,
                 bool tree, long baseMissing) {
  if (badPath(subKey)) return kErrorBadPathname;
  Where w = detail::resolve(root, std::string());
  w.parts = detail::concat(base, detail::splitPath(subKey));
  return detail::modifyKey(
      w,
      [&](Node* hive, bool* changed) {
        if (!detail::descend(hive, base)) return baseMissing;
        if (w.parts.empty()) {
          // A root key is never deleted; RegDeleteTree without a subkey empties it.
          if (!tree) return kErrorAccessDenied;
          if (!hive->values.empty() || !hive->children.empty()) *changed = true;
          hive->values.clear();
          hive->children.clear();
          return kErrorSuccess;
        }
        Node* parent =
            detail::descend(hive, std::vector<std::string>(w.parts.begin(), w.parts.end() - 1));
        Node* key = parent ? parent->child(w.parts.back()) : nullptr;
        if (!key) return kErrorFileNotFound;
        if (!tree && !key->children.empty()) return kErrorAccessDenied;
        parent->removeChild(w.parts.back());
        *changed = true;
        return kErrorSuccess;
      },
      [&](const detail::ViewTrees& trees) {
        if (!detail::viewFind(trees.user, trees.machine, base).found) return baseMissing;
        return detail::viewDeleteKey(trees, w.parts, tree);
      });
}

}  // namespace

long openKey(Root root, const std::string& subKey, Access access, Key* out) {
  *out = Key();
  if (badOpenPath(root, subKey)) return kErrorBadPathname;
  const Where w = detail::resolve(root, subKey);
  long rc = detail::readKey(w, kErrorFileNotFound, [&](const detail::ViewKey& k) {
    return access != Access::Read && !mayWrite(w, k.user != nullptr) ? kErrorAccessDenied
                                                                     : kErrorSuccess;
  });
  if (rc != kErrorSuccess) return rc;
  *out = KeyAccess::make(root, detail::joinPath(w.parts), access);
  return kErrorSuccess;
}

long openKey(const Key& parent, const std::string& subKey, Access access, Key* out) {
  *out = Key();
  if (long rc = checkHandle(parent, subKey); rc != kErrorSuccess) return rc;
  return openKey(parent.root(), childPath(parent.path(), subKey), access, out);
}

long createKey(Root root, const std::string& subKey, Key* out, bool* created, Access access) {
  return createBelow(root, {}, subKey, access, out, created);
}

long createKey(const Key& parent, const std::string& subKey, Key* out, bool* created,
               Access access) {
  *out = Key();
  if (!parent.valid()) return kErrorInvalidHandle;
  return createBelow(parent.root(), detail::splitPath(parent.path()), subKey, access, out, created);
}

long deleteKey(Root root, const std::string& subKey) {
  return deleteBelow(root, {}, subKey, false, kErrorFileNotFound);
}

long deleteKey(const Key& parent, const std::string& subKey) {
  if (!parent.valid()) return kErrorInvalidHandle;
  return deleteBelow(parent.root(), detail::splitPath(parent.path()), subKey, false,
                     kErrorKeyDeleted);
}

long deleteTree(Root root, const std::string& subKey) {
  long rc = deleteBelow(root, {}, subKey, true, kErrorFileNotFound);
  // The view's root is there even before anything is registered.
  return rc == kErrorFileNotFound && root == Root::ClassesRoot && detail::splitPath(subKey).empty()
             ? kErrorSuccess
             : rc;
}

// ---- values -------------------------------------------------------------------------------------

long queryValue(const Key& key, const std::string& name, Value* out) {
  if (!key.valid()) return kErrorInvalidHandle;
  return detail::readKey(detail::resolve(key.root(), key.path()), kErrorKeyDeleted,
                         [&](const detail::ViewKey& k) {
                           const Value* v = detail::viewValue(k, name);
                           if (!v) return kErrorFileNotFound;
                           if (out) *out = *v;
                           return kErrorSuccess;
                         });
}

long setValue(const Key& key, const std::string& name, const Value& value) {
  if (!key.valid()) return kErrorInvalidHandle;
  if (!key.writable()) return kErrorAccessDenied;
  if (!detail::storableName(name)) return kErrorInvalidParameter;
  const Where w = detail::resolve(key.root(), key.path());
  return detail::modifyKey(
      w,
      [&](Node* tree, bool* changed) {
        Node* n = detail::descend(tree, w.parts);
        if (!n) return kErrorKeyDeleted;
        n->setValue(name, value);
        *changed = true;
        return kErrorSuccess;
      },
      [&](const detail::ViewTrees& trees) {
        long rc = detail::viewSetValue(trees, w.parts, name, value);
        return rc == kErrorFileNotFound ? kErrorKeyDeleted : rc;
      });
}

long deleteValue(const Key& key, const std::string& name) {
  if (!key.valid()) return kErrorInvalidHandle;
  if (!key.writable()) return kErrorAccessDenied;
  const Where w = detail::resolve(key.root(), key.path());
  return detail::modifyKey(
      w,
      [&](Node* tree, bool* changed) {
        Node* n = detail::descend(tree, w.parts);
        if (!n) return kErrorKeyDeleted;
        if (!n->removeValue(name)) return kErrorFileNotFound;
        *changed = true;
        return kErrorSuccess;
      },
      [&](const detail::ViewTrees& trees) {
        if (!detail::viewFind(trees.user, trees.machine, w.parts).found) return kErrorKeyDeleted;
        return detail::viewDeleteValue(trees, w.parts, name);
      });
}

// ---- enumeration --------------------------------------------------------------------------------

namespace {

long readHandle(const Key& key, const std::function<long(const detail::ViewKey& k)>& fn) {
  if (!key.valid()) return kErrorInvalidHandle;
  return detail::readKey(detail::resolve(key.root(), key.path()), kErrorKeyDeleted, fn);
}

}  // namespace

long enumKey(const Key& key, uint32_t index, std::string* name) {
  return readHandle(key, [&](const detail::ViewKey& k) {
    const std::vector<std::string> names = detail::viewSubKeys(k);
    if (index >= names.size()) return kErrorNoMoreItems;
    if (name) *name = names[index];
    return kErrorSuccess;
  });
}

long enumValue(const Key& key, uint32_t index, std::string* name, Value* value) {
  return readHandle(key, [&](const detail::ViewKey& k) {
    const auto values = detail::viewValues(k);
    if (index >= values.size()) return kErrorNoMoreItems;
    if (name) *name = values[index].first;
    if (value) *value = *values[index].second;
    return kErrorSuccess;
  });
}

long subKeyNames(const Key& key, std::vector<std::string>* names) {
  return readHandle(key, [&](const detail::ViewKey& k) {
    *names = detail::viewSubKeys(k);
    return kErrorSuccess;
  });
}

long valueNames(const Key& key, std::vector<std::string>* names) {
  return readHandle(key, [&](const detail::ViewKey& k) {
    names->clear();
    for (const auto& v : detail::viewValues(k)) names->push_back(v.first);
    return kErrorSuccess;
  });
}

// ---- shortcuts ----------------------------------------------------------------------------------

bool keyExists(Root root, const std::string& subKey) {
  return !badOpenPath(root, subKey) &&
         detail::readKey(detail::resolve(root, subKey), kErrorFileNotFound,
                         [](const detail::ViewKey&) { return kErrorSuccess; }) == kErrorSuccess;
}

namespace {

bool readValue(Root root, const std::string& subKey, const std::string& name, Value* out) {
  if (badOpenPath(root, subKey)) return false;
  return detail::readKey(detail::resolve(root, subKey), kErrorFileNotFound,
                         [&](const detail::ViewKey& k) {
                           const Value* v = detail::viewValue(k, name);
                           if (!v) return kErrorFileNotFound;
                           *out = *v;
                           return kErrorSuccess;
                         }) == kErrorSuccess;
}

long writeValue(Root root, const std::string& subKey, const std::string& name, const Value& value) {
  if (badPath(subKey)) return kErrorBadPathname;
  const Where w = detail::resolve(root, subKey);
  if (!detail::storablePath(w.parts) || !detail::storableName(name)) return kErrorInvalidParameter;
  return detail::modifyKey(
      w,
      [&](Node* tree, bool* changed) {
        detail::makeNode(tree, w.parts, changed, nullptr)->setValue(name, value);
        *changed = true;
        return kErrorSuccess;
      },
      [&](const detail::ViewTrees& trees) {
        bool made = false;
        detail::viewCreate(trees, w.parts, &made);
        return detail::viewSetValue(trees, w.parts, name, value);
      });
}

}  // namespace

bool readString(Root root, const std::string& subKey, const std::string& name, std::string* out) {
  Value v;
  if (!readValue(root, subKey, name, &v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
    return false;
  *out = v.text;
  return true;
}

bool readDword(Root root, const std::string& subKey, const std::string& name, uint32_t* out) {
  Value v;
  if (!readValue(root, subKey, name, &v) || v.type != REG_DWORD || !v.binary.empty() || v.noData)
    return false;
  *out = v.dword;
  return true;
}

long writeString(Root root, const std::string& subKey, const std::string& name,
                 const std::string& text) {
  return writeValue(root, subKey, name, Value::sz(text));
}

long writeDword(Root root, const std::string& subKey, const std::string& name, uint32_t value) {
  return writeValue(root, subKey, name, Value::fromDword(value));
}

}  // namespace platform::reg
