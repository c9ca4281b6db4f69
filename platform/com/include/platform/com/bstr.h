#pragma once
// BSTR: UTF-16 text with its length in bytes in the four bytes before the first character and a
// terminating zero after the last, so it may hold zeros. The null BSTR is the empty text.
#include <cstdint>
#include <string>

namespace platform::com {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);  // text may be null: zeros
// `bytes` bytes of data (null: zeros), which need not make whole characters.
BSTR SysAllocStringByteLen(const char* data, uint32_t bytes);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);      // characters
uint32_t SysStringByteLen(BSTR text);  // bytes

// Owns one BSTR. Out-parameters of interface calls are taken with out(), which frees what it held.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::u16string& text);
  // From a byte string of the system ANSI code page (how the programs keep text).
  static Bstr fromAnsi(const std::string& text);
  static Bstr fromUtf8(const std::string& text);
  // Takes ownership of an allocated BSTR.
  static Bstr attach(BSTR text);
  ~Bstr();
  Bstr(const Bstr& other);
  Bstr& operator=(const Bstr& other);
  Bstr(Bstr&& other) noexcept;
  Bstr& operator=(Bstr&& other) noexcept;

  BSTR get() const { return text_; }
  BSTR* out();
  BSTR release();
  uint32_t length() const { return SysStringLen(text_); }
  bool empty() const { return length() == 0; }

  std::u16string toUtf16() const;
  std::string toAnsi() const;
  std::string toUtf8() const;

 private:
  BSTR text_ = nullptr;
};

// Conversions of a BSTR that the caller keeps ownership of; null gives the empty text.
std::u16string bstrToUtf16(BSTR text);
std::string bstrToAnsi(BSTR text);
// A new BSTR of every byte of `text`, an odd last one included (null: the empty text), as
// VariantCopy makes it.
BSTR bstrCopy(BSTR text);

}  // namespace platform::com
