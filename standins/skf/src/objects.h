#pragma once
// The handles the library gives out: devices, applications and containers. A handle is the
// address of its object, but it is only ever looked up in the table, never trusted.
#include <memory>
#include <string>

#include "tokenstore/key_session.h"

namespace skfstandin {

enum class Kind { Device, Application, Container };

struct Object {
  Kind kind;
  int id = 0;                    // for the journal
  std::string serial;            // the token
  std::string application;       // applications and containers
  std::string container;         // containers
  const void* parent = nullptr;  // a container's application, whose security state it uses
  // An application's security state: a session once the user PIN was verified, and the admin.
  std::unique_ptr<tokenstore::KeySession> user;
  bool admin = false;
};

// A new object; its handle is its address.
Object* openObject(Kind kind, std::string serial, std::string application = std::string(),
                   std::string container = std::string(), const void* parent = nullptr);
// The object of a handle of that kind; null for anything else.
Object* findObject(const void* handle, Kind kind);
void closeObject(Object* object);
// How many handles are open; read at unload, so it is kept apart from the table.
unsigned long openHandles();
// The text the journal shows for a handle ("dev#1", "app#2", "con#3", or "0x..." when unknown).
std::string handleText(const void* handle);

}  // namespace skfstandin
