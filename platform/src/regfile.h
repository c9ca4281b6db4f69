#pragma once
// The .reg text format shared by the hive files and regedit's import and export.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "regtree.h"

namespace platform::reg::detail {

// What a .reg file says about one key: "[key]" with its value lines, or "[-key]".
struct ValueLine {
  std::string name;
  bool remove = false;  // "name"=-
  Value value;
};
struct KeyBlock {
  bool remove = false;
  Root hive = Root::CurrentUser;  // ClassesRoot (in .reg files, never in hive files): the view
  std::vector<std::string> path;  // below the hive
  std::vector<ValueLine> values;
  int line = 0;  // where the block starts, for messages
};

// Turns the bytes of a .reg file into UTF-8 text: UTF-16LE (with or without BOM), UTF-16BE with
// BOM, UTF-8 with or without BOM; bytes that are no UTF-8 are read in the ANSI code page.
std::string decodeFileBytes(const std::string& bytes);

// Parses .reg text (UTF-8, either header; lines end at CR LF, LF or CR). False with a message
// naming the line when the text has no header. A line that cannot be read fails the text too
// when `strict` (the hive files, which must never be written back short of what they hold);
// otherwise it is skipped as regedit skips it, with the values of a key line it cannot read.
bool parseRegText(const std::string& text, std::vector<KeyBlock>* blocks, std::string* error,
                  bool strict = true);

// Applies one block of a hive (not of the classes view) to that hive's tree.
void applyBlock(const KeyBlock& block, Node* tree);
// Applies blocks to the tree of `hive` (blocks of other hives are skipped).
void applyBlocks(const std::vector<KeyBlock>& blocks, Root hive, Node* tree);

// The version 5.00 text of a key and, when `recursive`, every key below it. `fullName` is the
// name written in the key's header line; `eol` is "\n" for hives, "\r\n" for exports. A hive keeps
// every value whole; `asRegedit` writes them as regedit's export does (a REG_SZ up to its first
// NUL, one without data as "").
void writeKey(const std::string& fullName, const Node& node, bool recursive, const char* eol,
              std::string* out, bool asRegedit = false);
extern const char kHeader5[];

// UTF-16LE bytes <-> UTF-8 text.
std::string utf8ToUtf16le(const std::string& text);
std::string utf16leToUtf8(const std::string& bytes);

}  // namespace platform::reg::detail
