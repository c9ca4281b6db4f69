#include "support/json_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/text.h"
#include "support/styled_writer.h"
#include "support/textconv.h"

namespace tarnwick {

namespace {

bool FitsInt32(const Json::Value& v) {
  if (v.type() == Json::intValue) {
    Json::LargestInt i = v.asLargestInt();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
  }
  if (v.type() == Json::uintValue) {
    return v.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<int32_t>::max());
  }
  return false;
}

// The value with every text, member names included, in UTF-8.
Json::Value ToUtf8(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
      return Json::Value(platform::codepage::ansiToUtf8(value.asString()));
    case Json::arrayValue: {
      Json::Value out(Json::arrayValue);
      for (const Json::Value& item : value) out.append(ToUtf8(item));
      return out;
    }
    case Json::objectValue: {
      Json::Value out(Json::objectValue);
      for (auto it = value.begin(); it != value.end(); ++it)
        out[platform::codepage::ansiToUtf8(it.name())] = ToUtf8(*it);
      return out;
    }
    default:
      return value;
  }
}

std::string WriteStyled(const Json::Value& value) {
  // The styled writer is the format pages and their tests have always received; its successor
  // writes the same members differently (no final line end), so the old writer stays. Answers of
  // plain texts and numbers, nearly all of them, are written as it writes them, at less cost.
  std::string text;
  if (WritePlainStyled(value, &text)) return text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

// The four hexadecimal digits at `at`, or -1.
long Escaped(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = platform::hexDigitValue(text[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void AppendUtf8(unsigned long cp, std::string* out) {
  if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  *out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The writer's \u escapes of characters beyond ASCII turned back into those characters (UTF-8);
// the escapes JSON needs (quotes, backslashes, control characters) stay.
std::string UnescapeBeyondAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const long unit = text[i + 1] == 'u' ? Escaped(text, i + 2) : -1;
    if (unit < 0x80) {
      // Another escape, or one of an ASCII character: kept with the character it escapes.
      out += text[i];
      out += text[++i];
      continue;
    }
    unsigned long cp = static_cast<unsigned long>(unit);
    std::size_t used = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u') {
      const long low = Escaped(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
        used = 12;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
    AppendUtf8(cp, &out);
    i += used - 1;
  }
  return out;
}

}  // namespace

std::string StyledJson(const Json::Value& value) {
  // In a UTF-8 code page the texts are UTF-8 already, and go to the writer byte for byte (the
  // value itself, not a copy of it).
  if (AnsiIsUtf8()) return WriteStyled(value);
  return WriteStyled(ToUtf8(value));
}

std::string StyledJsonAnsi(const Json::Value& value) {
  const std::string text = UnescapeBeyondAscii(StyledJson(value));
  return AnsiIsUtf8() ? text : platform::codepage::utf8ToAnsi(text);
}

bool ParseJsonText(const std::string& text, Json::Value* root) {
  // Building a reader sets up its whole table of settings, which cost more than parsing a
  // page's request; each thread keeps one (a reader starts every parse afresh).
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // A value followed by more text ("{...}{...}", "{...}x") is no request: which of the two the
    // page meant cannot be told, and a filter that looked at the first would not see the second.
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  *root = Json::Value();
  // The reader refuses nesting past its stack limit with an exception, not with false: a page's
  // "[[[[..." is text that is no JSON like any other.
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    *root = Json::Value();
    return false;
  }
}

bool Utf8JsonToAnsi(std::string* json) {
  if (AnsiIsUtf8()) return true;
  // ASCII without escapes is the same text in every code page: a large request of ASCII (Base64,
  // digits) is not converted through copies of itself.
  if (std::all_of(json->begin(), json->end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      json->find("\\u") == std::string::npos)
    return true;
  const std::string utf8 = UnescapeBeyondAscii(*json);
  std::string ansi = platform::codepage::utf8ToAnsi(utf8);
  // A character the code page lacks comes back as "?", one it holds only by a near form as
  // another character: either way the text is no longer the page's.
  if (platform::codepage::ansiToUtf8(ansi) != utf8) return false;
  *json = std::move(ansi);
  return true;
}

bool HoldsOnlyUtf8(const Json::Value& value) {
  // Iterative: the reader's stack limit bounds the depth, but the walk need not rely on it.
  std::vector<const Json::Value*> pending{&value};
  while (!pending.empty()) {
    const Json::Value* v = pending.back();
    pending.pop_back();
    if (v->isString()) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (v->getString(&begin, &end) && !IsValidUtf8(std::string_view(begin, end - begin)))
        return false;
    } else if (v->isObject()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!IsValidUtf8(it.name())) return false;
        pending.push_back(&*it);
      }
    } else if (v->isArray()) {
      for (const Json::Value& item : *v) pending.push_back(&item);
    }
  }
  return true;
}

bool IsJsonStringTypeError(const Json::Value& v) {
  if (v.empty()) return false;
  return !v.isString();
}

bool IsJsonIntTypeError(const Json::Value& v) {
  if (v.empty()) return false;
  return !FitsInt32(v);
}

std::string ReadTextKey(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::stringValue:
      return v.asString();
    case Json::booleanValue:
      return v.asBool() ? "true" : "false";
    default:
      throw JsonKeyTypeError(key);
  }
}

int ReadIntKey(const Json::Value& root, const char* key) {
  const Json::Value& v = root[key];
  switch (v.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::intValue:
    case Json::uintValue:
      if (FitsInt32(v)) return static_cast<int>(v.asLargestInt());
      throw JsonKeyTypeError(key);
    case Json::realValue: {
      double d = std::trunc(v.asDouble());
      if (std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() &&
          d <= std::numeric_limits<int32_t>::max()) {
        return static_cast<int>(d);
      }
      throw JsonKeyTypeError(key);
    }
    default:
      throw JsonKeyTypeError(key);
  }
}

}  // namespace tarnwick
