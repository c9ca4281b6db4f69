#pragma once
// The names of the method protocol and the handler each one reaches, as core/request_methods.h
// lists them.
#include <cstddef>
#include <string>

#include "core/request_handlers.h"

struct CMethodRow {
  const char* name;
  CRequestHandlers::Handler handler;
  const char* handlerName;
};

// The rows in the order they are tried; the first whose name matches wins.
const CMethodRow* MethodTable(std::size_t* count);
// The row of `method`, compared without regard to the case of ASCII letters; nullptr for none.
const CMethodRow* FindMethod(const std::string& method);
