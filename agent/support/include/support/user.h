#pragma once
// String converter of the agent's edges, made on the stack where a conversion is needed.
#include <memory>
#include <string>

namespace tarnwick {

class CUser {
 public:
  CUser() = default;
  virtual ~CUser();
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;

  // The whole string is converted; a text with a zero byte inside gives the empty text.
  std::string AnsiToUtf8(const std::string& text);
  std::string Utf8ToAnsi(const std::string& text);
  // Between wide text and the system ANSI code page, into the object's own buffers: each call
  // frees both first, so a returned pointer holds until the next call on the same object. A text
  // that cannot be converted gives the empty text.
  const char* UnicodeToAnsi(const std::u16string& text);
  const char16_t* AnsiToUnicode(const std::string& text);
  std::u16string AnsiToWString(const std::string& text);
  void FreeBuffers();

 private:
  std::unique_ptr<char[]> ansi_;
  std::unique_ptr<char16_t[]> wide_;
};

}  // namespace tarnwick
