#include "tls_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "https_chain.h"

namespace fs = std::filesystem;

namespace updateserver {

namespace {

bool writeFile(const std::string& path, const std::string& bytes, fs::perms mode) {
  std::error_code ec;
  fs::remove(path, ec);
  {
    // Created with the final rights, so the key is never readable by others, not even briefly.
    const mode_t old = ::umask(077);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ::umask(old);
    out << bytes;
    if (!out.good()) return false;
  }
  fs::permissions(path, mode, ec);
  return !ec;
}

}  // namespace

TlsFiles tlsFilesIn(const std::string& dir) {
  return {dir + "/server.pem", dir + "/server.key", dir + "/root.pem", dir + "/rootstore.reg"};
}

bool ensureTlsFiles(const std::string& dir, TlsFiles* files, std::string* error) {
  *files = tlsFilesIn(dir);
  std::error_code ec;
  bool complete = true;
  for (const std::string* p :
       {&files->chainPath, &files->keyPath, &files->rootPath, &files->storeScriptPath})
    complete = complete && fs::is_regular_file(*p, ec) && fs::file_size(*p, ec) > 0;
  if (complete) return true;
  fs::create_directories(dir, ec);
  agentsetup::HttpsChain chain;
  if (!agentsetup::makeHttpsChain(&chain, error)) return false;
  const fs::perms publicFile = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
  // The key goes last: a folder with a key has the certificates that belong to it.
  if (!writeFile(files->chainPath, chain.leafPem, publicFile) ||
      !writeFile(files->rootPath, chain.rootPem, publicFile) ||
      !writeFile(files->storeScriptPath, agentsetup::certificateStoreScript(chain), publicFile) ||
      !writeFile(files->keyPath, chain.leafKeyPem,
                 fs::perms::owner_read | fs::perms::owner_write)) {
    if (error) *error = "cannot write the HTTPS files in " + dir;
    return false;
  }
  return true;
}

}  // namespace updateserver
