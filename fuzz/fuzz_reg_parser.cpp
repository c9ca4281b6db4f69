// The .reg reader of the emulated registry: the bytes of a file (UTF-8 or UTF-16, either header),
// parsed leniently as regedit imports and strictly as the hive files are read, applied to a tree
// and written back out; what was written must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regfile.h"
#include "regtree.h"

using namespace platform::reg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text =
      detail::decodeFileBytes(std::string(reinterpret_cast<const char*>(data), size));
  for (bool strict : {false, true}) {
    std::vector<detail::KeyBlock> blocks;
    std::string error;
    if (!detail::parseRegText(text, &blocks, &error, strict)) continue;
    detail::Node tree;
    detail::applyBlocks(blocks, Root::CurrentUser, &tree);
    std::string written;
    detail::writeKey("HKEY_CURRENT_USER", tree, true, "\r\n", &written, false);
    std::vector<detail::KeyBlock> again;
    if (!detail::parseRegText("Windows Registry Editor Version 5.00\r\n\r\n" + written, &again,
                              &error, true)) {
      __builtin_trap();  // the registry's own text must read back
    }
  }
  return 0;
}
