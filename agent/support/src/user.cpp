#include "support/user.h"

#include "platform/codepage.h"
#include "support/textconv.h"

namespace tarnwick {

CUser::~CUser() { FreeBuffers(); }

void CUser::FreeBuffers() {
  ansi_.reset();
  wide_.reset();
}

std::string CUser::AnsiToUtf8(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::string();
  return AnsiIsUtf8() ? text : platform::codepage::ansiToUtf8(text);
}

std::string CUser::Utf8ToAnsi(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::string();
  return AnsiIsUtf8() ? text : platform::codepage::utf8ToAnsi(text);
}

}  // namespace tarnwick
