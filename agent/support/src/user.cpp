#include "support/user.h"

#include <algorithm>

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

const char* CUser::UnicodeToAnsi(const std::u16string& text) {
  FreeBuffers();
  const std::string ansi = platform::codepage::utf16ToAnsi(text);
  ansi_ = std::make_unique<char[]>(ansi.size() + 1);
  std::copy(ansi.begin(), ansi.end(), ansi_.get());
  ansi_[ansi.size()] = '\0';
  return ansi_.get();
}

const char16_t* CUser::AnsiToUnicode(const std::string& text) {
  FreeBuffers();
  const std::u16string wide = platform::codepage::ansiToUtf16(text);
  wide_ = std::make_unique<char16_t[]>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), wide_.get());
  wide_[wide.size()] = u'\0';
  return wide_.get();
}

std::u16string CUser::AnsiToWString(const std::string& text) { return AnsiToUnicode(text); }

}  // namespace tarnwick
