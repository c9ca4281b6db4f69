#include "support/errors.h"

namespace tarnwick {

namespace {

// Constant-initialised, so it is complete before any code of the program runs.
constexpr CErrorEntry kErrorTable[] = {
#define TARNWICK_ERROR_ENTRY(name, code, message) {name, message},
    TARNWICK_ERROR_CODES(TARNWICK_ERROR_ENTRY)
#undef TARNWICK_ERROR_ENTRY
};

}  // namespace

const CErrorEntry* ErrorTable(std::size_t* count) {
  *count = sizeof kErrorTable / sizeof kErrorTable[0];
  return kErrorTable;
}

std::string GetErrorMsg(int32_t code) {
  for (const CErrorEntry& e : kErrorTable) {
    if (e.code == code) return e.message;
  }
  return std::string();
}

}  // namespace tarnwick
