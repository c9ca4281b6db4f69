#pragma once
// Text at the agent's edges: pages speak UTF-8, the agent keeps text in the system ANSI code page.
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace tarnwick {

// In place; the text up to its first zero byte is converted. 0 after converting, 1 for an empty
// text (left as it is).
int ConvertAnsiToUtf8(std::string& text);
int ConvertUtf8ToAnsi(std::string& text);

// Value of one character of a percent sequence; letters past "F" keep counting (as pages have
// always been answered), anything else is 0.
int HexCharValue(char c);
// "+" becomes a blank, "%XY" one byte; a "%" without two characters after it is dropped.
std::string UrlDecode(const std::string& text);

// A text of the agent's own (its sources, and so its messages, are UTF-8) as a byte string of the
// ANSI code page, the form every text inside the agent has. The one conversion of such a text.
std::string AnsiText(const char* utf8);

// True when the system ANSI code page is UTF-8: then no conversion may touch the bytes, so that
// nothing a page sends for signing is altered on its way in or out.
bool AnsiIsUtf8();

// Well-formed UTF-8 (the platform's check, under the agent's name).
inline bool IsValidUtf8(std::string_view text) { return platform::codepage::isValidUtf8(text); }

// True when decoded bytes are a text that an answer carries unchanged: no zero byte, and a text
// of the ANSI code page (IsAnsiText) or UTF-8 that the code page holds character for character
// (IsUtf8TextOfCodePage). Bytes that are neither would go out as replacement characters, a text
// the page never encoded.
bool IsAnsiText(const std::string& bytes);
bool IsUtf8TextOfCodePage(const std::string& bytes);
// True when a JSON text holds a "\u" escape of half a surrogate pair (a low half alone, or a high
// half without its low half): the reader turns it into bytes that are no text of any code page.
bool HasLoneSurrogateEscape(std::string_view json);

}  // namespace tarnwick
