#pragma once
// One received part of a GET message.
#include <cstdint>
#include <string>

struct CMsgPart {
  std::string sn;
  std::string callback;
  std::string part;
  int32_t total = 0;
  int32_t sort = 0;
};
