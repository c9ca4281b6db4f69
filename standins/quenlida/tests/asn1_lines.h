#pragma once
// What `openssl asn1parse` shows of a DER file, one entry a line, so that a test can find an
// element by its place and kind and take its bytes out of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/shell.h"

namespace quenlida::test {

struct Asn1Line {
  size_t offset = 0;
  int depth = 0;
  size_t header = 0;
  size_t length = 0;  // 0 for the indefinite form
  bool constructed = false;
  std::string kind;   // "SEQUENCE", "OBJECT", "cont [ 0 ]", ...
  std::string value;  // what follows the kind ("sm3", "[HEX DUMP]:...")

  // The element's bytes, header included, or its content, taken from the file's bytes.
  std::string whole(const std::string& der) const { return der.substr(offset, header + length); }
  std::string content(const std::string& der) const { return der.substr(offset + header, length); }
};

inline std::vector<Asn1Line> asn1Lines(const std::string& derFile) {
  std::vector<Asn1Line> lines;
  std::istringstream out(platform::testing::Shell("openssl asn1parse -inform DER -in " +
                                                  platform::testing::Quoted(derFile)));
  std::string text;
  while (std::getline(out, text)) {
    Asn1Line l;
    char form[8] = {0}, length[24] = {0};
    int used = 0;
    if (std::sscanf(text.c_str(), " %zu:d=%d hl=%zu l=%23s %7[a-z]: %n", &l.offset, &l.depth,
                    &l.header, length, form, &used) < 5)
      continue;
    l.length = std::string(length) == "inf" ? 0 : std::stoul(length);
    l.constructed = std::string(form) == "cons";
    // The kind is printed in a column of 18 characters, the value after it.
    const std::string rest = text.substr(size_t(used));
    l.kind = rest.substr(0, 18);
    while (!l.kind.empty() && l.kind.back() == ' ') l.kind.pop_back();
    if (rest.size() > 18) l.value = rest.substr(rest[18] == ':' ? 19 : 18);
    lines.push_back(l);
  }
  EXPECT_FALSE(lines.empty()) << derFile;
  return lines;
}

// The lines at a depth with a kind, in order.
inline std::vector<Asn1Line> asn1Find(const std::vector<Asn1Line>& lines, int depth,
                                      const std::string& kind) {
  std::vector<Asn1Line> found;
  for (const Asn1Line& l : lines)
    if (l.depth == depth && l.kind == kind) found.push_back(l);
  return found;
}

// The lines that begin after an offset (inside or after the element there).
inline std::vector<Asn1Line> asn1After(const std::vector<Asn1Line>& lines, size_t offset) {
  std::vector<Asn1Line> found;
  for (const Asn1Line& l : lines)
    if (l.offset > offset) found.push_back(l);
  return found;
}

}  // namespace quenlida::test
