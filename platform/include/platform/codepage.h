#pragma once
// Code-page conversions on iconv. The system ANSI code page is the locale's (UTF-8 here);
// $VELMORA_ANSI_CODEPAGE names another one ("GBK"), as a Chinese Windows would have.
#include <string>
#include <string_view>

namespace platform::codepage {

// Name of the system ANSI code page as iconv knows it ("UTF-8" under a UTF-8 locale). As on
// Windows it stays what the process found: the environment is read at the first conversion, and
// again only after rereadAnsiCodePage (a test that changes it).
std::string ansiCodePage();
// Whether that code page is UTF-8, whatever its name's spelling ("utf8", "UTF-8").
bool ansiIsUtf8();
void rereadAnsiCodePage();

// Converts between any two iconv encodings. Characters the target lacks become "?" (as
// WideCharToMultiByte's default character does); malformed input bytes become U+FFFD / "?".
// `ok` is false only when iconv cannot open the pair.
std::string convert(const std::string& text, const std::string& from, const std::string& to,
                    bool* ok = nullptr);

std::string ansiToUtf8(const std::string& text);
std::string utf8ToAnsi(const std::string& text);

// Wide text of Windows is UTF-16.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
std::u16string ansiToUtf16(const std::string& text);
std::string utf16ToAnsi(const std::u16string& text);

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points past
// U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace platform::codepage
