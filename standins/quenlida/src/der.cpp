#include "der.h"

#include <algorithm>
#include <cstdio>

namespace quenlida::der {

namespace {

void base128(uint64_t v, std::string* out) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = char(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) *out += char(digits[--n] | 0x80);
  *out += digits[0];
}

// One element at p; false when it is not well formed within [p, end).
bool parse(const unsigned char* p, const unsigned char* end, int depth, Element* e) {
  if (depth > kMaxDepth || end - p < 2) return false;
  const unsigned char* const begin = p;
  const uint8_t tag = *p++;
  if ((tag & 0x1F) == 0x1F) return false;  // high tag numbers: not used here
  const uint8_t first = *p++;
  if (first == 0x80) {
    if (!(tag & kConstructed)) return false;
    const unsigned char* content = p;
    while (true) {
      if (end - p >= 2 && p[0] == 0 && p[1] == 0) break;
      Element child;
      if (!parse(p, end, depth + 1, &child)) return false;
      p += child.size;
    }
    *e = {tag, begin, size_t(p + 2 - begin), content, size_t(p - content)};
    return true;
  }
  uint64_t length = first;
  if (first & 0x80) {
    const int n = first & 0x7F;
    if (n > 8 || end - p < n) return false;
    length = 0;
    for (int i = 0; i < n; ++i) length = (length << 8) | *p++;
  }
  if (length > uint64_t(end - p)) return false;
  if (tag == kEndOfContents && length != 0) return false;
  *e = {tag, begin, size_t(p - begin) + size_t(length), p, size_t(length)};
  return true;
}

}  // namespace

std::string length(uint64_t n) {
  if (n < 0x80) return std::string(1, char(n));
  std::string bytes;
  for (; n; n >>= 8) bytes.insert(bytes.begin(), char(n & 0xFF));
  return char(0x80 | bytes.size()) + bytes;
}

std::string header(uint8_t tag, uint64_t contentLength) {
  return char(tag) + length(contentLength);
}

std::string tlv(uint8_t tag, const std::string& content) {
  return header(tag, content.size()) + content;
}

std::string integer(uint32_t value) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), char(value & 0xFF));
    value >>= 8;
  } while (value);
  if (uint8_t(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');  // stays positive
  return tlv(kInteger, bytes);
}

std::string oid(const char* dotted) {
  std::vector<uint64_t> arcs;
  uint64_t v = 0;
  for (const char* p = dotted;; ++p) {
    if (*p >= '0' && *p <= '9') {
      v = v * 10 + uint64_t(*p - '0');
    } else {
      arcs.push_back(v);
      v = 0;
      if (!*p) break;
    }
  }
  std::string content;
  base128(arcs[0] * 40 + (arcs.size() > 1 ? arcs[1] : 0), &content);
  for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i], &content);
  return tlv(kOid, content);
}

std::string setOf(std::vector<std::string> elements) {
  std::sort(elements.begin(), elements.end(), [](const std::string& a, const std::string& b) {
    // Compared as octets, the shorter one padded with zeros.
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = i < a.size() ? uint8_t(a[i]) : 0, y = i < b.size() ? uint8_t(b[i]) : 0;
      if (x != y) return x < y;
    }
    return false;
  });
  std::string content;
  for (const std::string& e : elements) content += e;
  return tlv(kSet, content);
}

std::string time(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  const int year = tm.tm_year + 1900;
  char text[32];
  if (year >= 1950 && year < 2050) {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return tlv(kUtcTime, text);
  }
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return tlv(kGeneralizedTime, text);
}

std::string indefinite(uint8_t tag) { return std::string{char(tag), char(0x80)}; }

bool Reader::next(Element* e) {
  if (p_ == end_ || !parse(p_, end_, 0, e)) return false;
  p_ += e->size;
  return true;
}

bool Reader::next(uint8_t tag, Element* e) { return peek(tag) && next(e); }

bool octets(const Element& e, std::string* value) {
  if (!e.constructed()) {
    *value = e.bytes();
    return true;
  }
  std::string all;
  Reader children(e);
  Element part;
  while (!children.atEnd()) {
    std::string piece;
    if (!children.next(&part) || (part.tag & ~kConstructed) != kOctetString ||
        !octets(part, &piece))
      return false;
    all += piece;
  }
  *value = std::move(all);
  return true;
}

bool oidText(const Element& e, std::string* dotted) {
  if (e.tag != kOid || e.length == 0 || (e.content[e.length - 1] & 0x80)) return false;
  std::string text;
  uint64_t v = 0;
  bool first = true;
  for (size_t i = 0; i < e.length; ++i) {
    const uint8_t b = e.content[i];
    if (v == 0 && b == 0x80) return false;  // not the shortest form
    if (v >> 56) return false;
    v = (v << 7) | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(v - top * 40);
      first = false;
    } else {
      text += "." + std::to_string(v);
    }
    v = 0;
  }
  *dotted = std::move(text);
  return true;
}

bool smallInteger(const Element& e, uint32_t* value) {
  if (e.tag != kInteger || e.length == 0 || e.length > 5 || (e.content[0] & 0x80)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < e.length; ++i) v = (v << 8) | e.content[i];
  if (v > UINT32_MAX) return false;
  *value = uint32_t(v);
  return true;
}

}  // namespace quenlida::der
