// On Windows, browsers trust what the machine's ROOT store holds; on this system Chromium reads
// the user's NSS database instead. A root certificate that a .reg import puts into the machine's
// ROOT store is therefore added there too, trusted to issue TLS server certificates only, when
// the user has that database (nothing is made for a user who has none).
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "regfile.h"
#include "strutil.h"

namespace platform::reg::detail {

namespace {

constexpr int kCertutilTimeoutMs = 60000;

bool SameText(const std::string& a, const char* b) {
  const std::string bs = b;
  if (a.size() != bs.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(bs[i])))
      return false;
  return true;
}

bool IsRootStoreKey(const KeyBlock& b) {
  static const char* const kPath[] = {"SOFTWARE", "Microsoft", "SystemCertificates", "ROOT",
                                      "Certificates"};
  if (b.remove || b.hive != Root::LocalMachine || b.path.size() != 6) return false;
  for (size_t i = 0; i < 5; ++i)
    if (!SameText(b.path[i], kPath[i])) return false;
  return !b.path[5].empty();
}

bool SafeNickname(const std::string& name) {
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return !name.empty();
}

}  // namespace

std::string userNssDatabase() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::string();
  const std::string db = paths::join(home, ".pki/nssdb");
  return paths::exists(paths::join(db, "cert9.db")) ? db : std::string();
}

void mirrorRootCertificates(const std::vector<KeyBlock>& blocks) {
  const std::string db = userNssDatabase();
  if (db.empty()) return;
  for (const KeyBlock& b : blocks) {
    if (!IsRootStoreKey(b) || !SafeNickname(b.path[5])) continue;
    for (const ValueLine& v : b.values) {
      if (v.remove || !SameText(v.name, "Blob")) continue;
      const std::string der = certstore::encodedCertificate(v.value.binary);
      if (der.empty()) continue;
      char tmpl[] = "/tmp/velmora-root-XXXXXX";
      const int fd = ::mkstemp(tmpl);
      if (fd < 0) continue;
      const bool written = ::write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
      ::close(fd);
      if (written)
        process::runAndWait("certutil",
                            {"-A", "-n", b.path[5], "-t", "C,,", "-i", tmpl, "-d", "sql:" + db},
                            std::string(), kCertutilTimeoutMs);
      ::unlink(tmpl);
    }
  }
}

}  // namespace platform::reg::detail
