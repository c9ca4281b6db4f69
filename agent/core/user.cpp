/*
 * Converts text between the ANSI code page and UTF-8, returning it unchanged when that code page
 * already is UTF-8.
 */
#include "core/user.h"

#include "core/textconv.h"
#include "platform/codepage.h"

CUser::~CUser() { FreeBuffers(); }

void CUser::FreeBuffers() {
  ansi_.reset();
  wide_.reset();
}

std::string CUser::AnsiToUtf8(const std::string& text) {
  // One NUL anywhere empties the whole result: "a\0b" gives "", not "a".
  if (text.find('\0') != std::string::npos) return std::string();
  return textconv::AnsiIsUtf8() ? text : platform::codepage::ansiToUtf8(text);
}

std::string CUser::Utf8ToAnsi(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::string();
  return textconv::AnsiIsUtf8() ? text : platform::codepage::utf8ToAnsi(text);
}
