#include "support/styled_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

namespace {

// The styled text's line width and indent.
constexpr std::size_t kRightMargin = 74;
constexpr std::size_t kIndent = 3;

bool IsPlainByte(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// Texts are the bulk of an answer (a certificate, a signature): they are looked at eight bytes at
// a time. A word holds a byte that is not plain when one of its bytes is below 0x20, above 0x7E,
// or a quote or a backslash (the usual tests for a zero or small byte in each lane).
bool IsPlain(const char* begin, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t below = w - kOnes * 0x20;  // a lane below 0x20 borrows into its high bit
    const uint64_t above = w + kOnes * (0x80 - 0x7F);  // a lane above 0x7E reaches 0x80
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    const uint64_t found = ((below | above | w) & kHighs) | ((quote - kOnes) & ~quote & kHighs) |
                           ((slash - kOnes) & ~slash & kHighs);
    if (found) return false;
  }
  for (; p != end; ++p) {
    if (!IsPlainByte(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

bool HasComment(const Json::Value& v) {
  return v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
         v.hasComment(Json::commentAfter);
}

// The writer's state as StyledWriter keeps it: the text so far, the indent, and while an array's
// items are tried on one line, their texts instead of the text.
class Writer {
 public:
  bool Write(const Json::Value& root, std::string* out) {
    if (HasComment(root) || !Value(root)) return false;
    text_ += '\n';
    *out = std::move(text_);
    return true;
  }

 private:
  void Put(std::string_view piece) {
    if (collecting_)
      items_.emplace_back(piece);
    else
      text_.append(piece);
  }

  // A new line with the indent, unless the text already stands after a blank (an indent, or the
  // " : " of a member).
  void NewLine() {
    if (!text_.empty()) {
      const char last = text_.back();
      if (last == ' ') return;
      if (last != '\n') text_ += '\n';
    }
    text_.append(indent_, ' ');
  }

  void OnNewLine(std::string_view piece) {
    NewLine();
    text_.append(piece);
  }

  bool Value(const Json::Value& v) {
    switch (v.type()) {
      case Json::nullValue:
        Put("null");
        return true;
      case Json::intValue:
        Put(std::to_string(v.asLargestInt()));
        return true;
      case Json::uintValue:
        Put(std::to_string(v.asLargestUInt()));
        return true;
      case Json::realValue:
        return false;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!v.getString(&begin, &end) || !IsPlain(begin, end)) return false;
        std::string& to = collecting_ ? items_.emplace_back() : text_;
        to += '"';
        to.append(begin, end);
        to += '"';
        return true;
      }
      case Json::booleanValue:
        Put(v.asBool() ? "true" : "false");
        return true;
      case Json::arrayValue:
        return Array(v);
      case Json::objectValue:
        return Object(v);
    }
    return false;
  }

  bool Object(const Json::Value& v) {
    if (v.size() == 0) {
      Put("{}");
      return true;
    }
    OnNewLine("{");
    indent_ += kIndent;
    for (auto it = v.begin(); it != v.end();) {
      const char* end = nullptr;
      const char* name = it.memberName(&end);
      const Json::Value& member = *it;
      if (!name || !IsPlain(name, end) || HasComment(member)) return false;
      NewLine();
      text_ += '"';
      text_.append(name, end);
      text_ += "\" : ";
      if (!Value(member)) return false;
      if (++it != v.end()) text_ += ',';
    }
    indent_ -= kIndent;
    OnNewLine("}");
    return true;
  }

  // Whether the array goes on lines of its own; when it does not, its items' texts are kept.
  bool MultiLine(const Json::Value& v, bool* multi) {
    const Json::ArrayIndex size = v.size();
    *multi = size * 3 >= kRightMargin;
    items_.clear();
    for (Json::ArrayIndex i = 0; i < size && !*multi; ++i) {
      const Json::Value& item = v[i];
      *multi = (item.isArray() || item.isObject()) && item.size() != 0;
    }
    if (*multi) return true;
    items_.reserve(size);
    collecting_ = true;
    std::size_t length = 4 + (size - 1) * 2;  // "[ ", ", " between items, " ]"
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      if (HasComment(v[i]) || !Value(v[i])) {
        collecting_ = false;
        return false;
      }
      length += items_[i].size();
    }
    collecting_ = false;
    *multi = length >= kRightMargin;
    return true;
  }

  bool Array(const Json::Value& v) {
    const Json::ArrayIndex size = v.size();
    if (size == 0) {
      Put("[]");
      return true;
    }
    bool multi = false;
    if (!MultiLine(v, &multi)) return false;
    if (!multi) {
      text_ += "[ ";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) text_ += ", ";
        text_ += items_[i];
      }
      text_ += " ]";
      return true;
    }
    OnNewLine("[");
    indent_ += kIndent;
    // Items already written stand as they were; an array of containers is written item by item.
    const std::vector<std::string> written = std::move(items_);
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      if (!written.empty()) {
        OnNewLine(written[i]);
      } else {
        NewLine();
        if (!Value(v[i])) return false;
      }
      if (i + 1 < size) text_ += ',';
    }
    indent_ -= kIndent;
    OnNewLine("]");
    return true;
  }

  std::string text_;
  std::size_t indent_ = 0;
  bool collecting_ = false;
  std::vector<std::string> items_;
};

}  // namespace

bool WritePlainStyled(const Json::Value& value, std::string* out) {
  Writer writer;
  return writer.Write(value, out);
}

}  // namespace tarnwick
