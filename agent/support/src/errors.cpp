#include "support/errors.h"

#include <string>

#include "support/textconv.h"

namespace tarnwick {

namespace {

// Constant-initialised, so it is complete before any code of the program runs.
constexpr CErrorEntry kErrorTable[] = {
#define TARNWICK_ERROR_ENTRY(name, code, message) {name, message},
    TARNWICK_ERROR_CODES(TARNWICK_ERROR_ENTRY)
#undef TARNWICK_ERROR_ENTRY
};

constexpr CErrorEntry kOwnTexts[] = {
#define TARNWICK_OWN_TEXT_ENTRY(name, code, message) {code, message},
    TARNWICK_OWN_FAILURE_TEXTS(TARNWICK_OWN_TEXT_ENTRY)
#undef TARNWICK_OWN_TEXT_ENTRY
};

}  // namespace

const CErrorEntry* ErrorTable(std::size_t* count) {
  *count = sizeof kErrorTable / sizeof kErrorTable[0];
  return kErrorTable;
}

std::string GetErrorMsg(int32_t code) {
  for (const CErrorEntry& e : kErrorTable) {
    if (e.code == code) return AnsiText(e.message);
  }
  return std::string();
}

std::string GetFailureMsg(int32_t code) {
  std::string message = GetErrorMsg(code);
  if (message.empty()) message = AnsiText("操作失败，错误码：") + std::to_string(code);
  return message;
}

std::string FailureText(int32_t code, const std::string& controlText) {
  if (controlText.empty() || controlText == AnsiText("成功")) return GetFailureMsg(code);
  return controlText;
}

int32_t OwnTextCode(OwnText text) { return kOwnTexts[static_cast<int>(text)].code; }

std::string GetOwnText(OwnText text) { return AnsiText(kOwnTexts[static_cast<int>(text)].message); }

}  // namespace tarnwick
