#include "store_watch.h"

#include <mutex>
#include <unordered_map>

#include "platform/adaptive_mutex.h"
#include "platform/token_news.h"
#include "store_lock.h"

namespace tokenstore::watch {

namespace {

// What was read of one file, and at which count.
template <typename T>
class Kept {
 public:
  bool find(const std::string& path, uint64_t generation, T* out) {
    std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second.first != generation) return false;
    *out = it->second.second;
    return true;
  }
  void keep(const std::string& path, uint64_t generation, T value) {
    std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.count(path)) entries_.clear();
    auto& entry = entries_[path];
    if (entry.first > generation) return;  // a later reading is there already
    entry = {generation, std::move(value)};
  }

 private:
  static constexpr size_t kMaxEntries = 1024;
  // Every request looks up several files here.
  platform::AdaptiveMutex mutex_;
  std::unordered_map<std::string, std::pair<uint64_t, T>> entries_;
};

Kept<memory::FileVersion>& keptVersions() {
  static Kept<memory::FileVersion> kept;
  return kept;
}

Kept<std::shared_ptr<const IniSnapshot>>& keptInis() {
  static Kept<std::shared_ptr<const IniSnapshot>> kept;
  return kept;
}

}  // namespace

uint64_t generation() { return platform::tokens::changeCount(); }

memory::FileVersion versionAt(const std::string& path, uint64_t generation) {
  memory::FileVersion v;
  if (generation != 0 && keptVersions().find(path, generation, &v)) {
    memory::settle(&v);
    return v;
  }
  v = memory::versionOf(path);
  if (generation != 0) keptVersions().keep(path, generation, v);
  return v;
}

std::shared_ptr<const IniSnapshot> iniAt(const std::string& file, uint64_t generation) {
  std::shared_ptr<const IniSnapshot> ini;
  if (generation != 0 && keptInis().find(file, generation, &ini)) return ini;
  auto read = std::make_shared<IniSnapshot>();
  {
    StoreLock lock(StoreLock::kShared);
    if (!read->read(file)) return nullptr;
  }
  ini = std::move(read);
  if (generation != 0) keptInis().keep(file, generation, ini);
  return ini;
}

}  // namespace tokenstore::watch
