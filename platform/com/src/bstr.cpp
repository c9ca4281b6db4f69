#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/codepage.h"

namespace platform::com {

namespace {

uint32_t lengthOf(const OLECHAR* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocStringByteLen(const char* data, uint32_t bytes) {
  if (bytes > 0x7FFFFFF0u) return nullptr;
  // Three zero bytes follow the data: a whole zero character after a text of an even length,
  // and after one of an odd length the half character and a whole one, so that reading it as
  // characters stays within the block.
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  uint8_t* start = block + sizeof(uint32_t);
  if (data)
    std::memcpy(start, data, bytes);
  else
    std::memset(start, 0, bytes);
  start[bytes] = start[bytes + 1] = start[bytes + 2] = 0;
  return reinterpret_cast<BSTR>(start);
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  if (length > 0x7FFFFFF0u / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char*>(text), length * sizeof(OLECHAR));
}

BSTR bstrCopy(BSTR text) {
  return SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, lengthOf(text));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

uint32_t SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof prefix);
  return prefix;
}

uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

std::u16string bstrToUtf16(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

std::string bstrToAnsi(BSTR text) { return codepage::utf16ToAnsi(bstrToUtf16(text)); }

Bstr::Bstr(const std::u16string& text)
    : text_(SysAllocStringLen(text.data(), uint32_t(text.size()))) {}

Bstr Bstr::fromAnsi(const std::string& text) { return Bstr(codepage::ansiToUtf16(text)); }

Bstr Bstr::fromUtf8(const std::string& text) { return Bstr(codepage::utf8ToUtf16(text)); }

Bstr Bstr::attach(BSTR text) {
  Bstr b;
  b.text_ = text;
  return b;
}

Bstr::~Bstr() { SysFreeString(text_); }

Bstr::Bstr(const Bstr& other) : text_(other.text_ ? bstrCopy(other.text_) : nullptr) {}

Bstr& Bstr::operator=(const Bstr& other) {
  if (this != &other) {
    Bstr copy(other);
    std::swap(text_, copy.text_);
  }
  return *this;
}

Bstr::Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

BSTR* Bstr::out() {
  SysFreeString(text_);
  text_ = nullptr;
  return &text_;
}

BSTR Bstr::release() { return std::exchange(text_, nullptr); }

std::u16string Bstr::toUtf16() const { return bstrToUtf16(text_); }

std::string Bstr::toAnsi() const { return bstrToAnsi(text_); }

std::string Bstr::toUtf8() const { return codepage::utf16ToUtf8(toUtf16()); }

}  // namespace platform::com
