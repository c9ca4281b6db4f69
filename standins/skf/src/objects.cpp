#include "objects.h"

#include <atomic>
#include <map>

#include "vendor.h"

namespace skfstandin {

namespace {

std::map<const void*, std::unique_ptr<Object>>& table() {
  static std::map<const void*, std::unique_ptr<Object>> t;
  return t;
}

std::atomic<unsigned long> g_open{0};
int g_nextId = 0;

}  // namespace

Object* openObject(Kind kind, std::string serial, std::string application, std::string container,
                   const void* parent) {
  auto object = std::make_unique<Object>();
  object->kind = kind;
  object->id = ++g_nextId;
  object->serial = std::move(serial);
  object->application = std::move(application);
  object->container = std::move(container);
  object->parent = parent;
  Object* raw = object.get();
  table()[raw] = std::move(object);
  g_open = table().size();
  return raw;
}

Object* findObject(const void* handle, Kind kind) {
  auto it = table().find(handle);
  return it != table().end() && it->second->kind == kind ? it->second.get() : nullptr;
}

void closeObject(Object* object) {
  table().erase(object);
  g_open = table().size();
}

unsigned long openHandles() { return g_open; }

std::mutex& callLock() {
  static std::mutex lock;
  return lock;
}

std::string handleText(const void* handle) {
  if (!handle) return "null";
  auto it = table().find(handle);
  if (it == table().end()) return "unknown";
  static const char* const kinds[] = {"dev#", "app#", "con#"};
  return kinds[int(it->second->kind)] + std::to_string(it->second->id);
}

}  // namespace skfstandin
