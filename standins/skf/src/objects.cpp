#include "objects.h"

#include <atomic>
#include <cstdint>
#include <map>

#include "journal.h"
#include "vendor.h"

namespace skfstandin {

namespace {

std::map<uintptr_t, std::unique_ptr<Object>>& table() {
  static std::map<uintptr_t, std::unique_ptr<Object>> t;
  return t;
}

std::atomic<unsigned long> g_open{0};
int g_nextId = 0;

// Where this copy's ids begin: from its file name, so two vendors' copies differ.
uintptr_t idBase() {
  static const uintptr_t base = [] {
    uint32_t hash = 2166136261u;
    for (unsigned char c : libraryName()) hash = (hash ^ c) * 16777619u;
    return uintptr_t((hash & 0xFFFu) + 1) << 20;
  }();
  return base;
}

uintptr_t keyOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

Object* openObject(Kind kind, std::string serial, const void* device, std::string application,
                   std::string container, const void* parent) {
  auto object = std::make_unique<Object>();
  object->kind = kind;
  object->id = ++g_nextId;
  object->serial = std::move(serial);
  object->device = device;
  object->application = std::move(application);
  object->container = std::move(container);
  object->parent = parent;
  Object* raw = object.get();
  table()[idBase() + uintptr_t(raw->id)] = std::move(object);
  g_open = table().size();
  return raw;
}

void* handleOf(const Object* object) {
  return reinterpret_cast<void*>(idBase() + uintptr_t(object->id));
}

Object* findObject(const void* handle, Kind kind) {
  auto it = table().find(keyOf(handle));
  return it != table().end() && it->second->kind == kind ? it->second.get() : nullptr;
}

void closeObject(Object* object) {
  const void* handle = handleOf(object);
  if (object->kind == Kind::Device) {
    // Its applications (with their PIN state), containers, session keys and digests end with
    // the connection.
    for (auto it = table().begin(); it != table().end();)
      it = it->second->device == handle ? table().erase(it) : std::next(it);
  }
  table().erase(keyOf(handle));
  g_open = table().size();
}

unsigned long openHandles() { return g_open; }

std::mutex& callLock() {
  static std::mutex lock;
  return lock;
}

std::string handleText(const void* handle) {
  if (!handle) return "null";
  auto it = table().find(keyOf(handle));
  if (it == table().end()) return "unknown";
  static const char* const kinds[] = {"dev#", "app#", "con#", "key#", "hash#"};
  return kinds[int(it->second->kind)] + std::to_string(it->second->id);
}

}  // namespace skfstandin
