#pragma once
// The names of the method protocol and the handler each one reaches. The names are what the pages
// send and never change.
#include <cstddef>
#include <string>

#include "core/parse_request.h"

struct CMethodRow {
  const char* name;
  CParseRequest::Handler handler;
  const char* handlerName;
};

// The rows in the order they are tried; the first whose name matches wins.
const CMethodRow* MethodTable(std::size_t* count);
// The row of `method`, compared without regard to the case of ASCII letters; nullptr for none.
const CMethodRow* FindMethod(const std::string& method);
