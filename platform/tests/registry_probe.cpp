// Started by the registry tests as "another process": prints one value as this process reads it
// from the hive files, "type=<n> data=<hex>" (the text's UTF-8 bytes, the dword's four bytes low
// first, or the raw bytes), or "missing <code>".
//   registry_probe HKEY_CURRENT_USER 'Software\X' NAME
#include <cstdio>
#include <string>

#include "platform/registry.h"

namespace reg = platform::reg;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  reg::Root root;
  if (!reg::parseRootName(argv[1], &root)) return 2;
  reg::Key key;
  reg::Value v;
  long rc = reg::openKey(root, argv[2], reg::Access::Read, &key);
  if (rc == 0) rc = reg::queryValue(key, argv[3], &v);
  if (rc != 0) {
    std::printf("missing %ld\n", rc);
    return 0;
  }
  std::string bytes;
  if (v.type == reg::REG_SZ || v.type == reg::REG_EXPAND_SZ) {
    bytes = v.text;
  } else if (v.type == reg::REG_DWORD && v.binary.empty()) {
    for (int i = 0; i < 4; ++i) bytes += char(v.dword >> (8 * i));
  } else {
    bytes.assign(v.binary.begin(), v.binary.end());
  }
  std::printf("type=%u data=", v.type);
  for (unsigned char c : bytes) std::printf("%02x", c);
  std::printf("\n");
  return 0;
}
