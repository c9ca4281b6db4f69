#include "tls_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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

bool complete(const TlsFiles& f) {
  std::error_code ec;
  for (const std::string* p : {&f.chainPath, &f.keyPath, &f.rootPath, &f.storeScriptPath})
    if (!fs::is_regular_file(*p, ec) || fs::file_size(*p, ec) == 0) return false;
  return true;
}

}  // namespace

TlsFiles tlsFilesIn(const std::string& dir) {
  return {dir + "/server.pem", dir + "/server.key", dir + "/root.pem", dir + "/rootstore.reg"};
}

bool ensureTlsFiles(const std::string& dir, TlsFiles* files, std::string* error) {
  *files = tlsFilesIn(dir);
  if (complete(*files)) return true;
  // Made beside the folder and put in its place whole, so that a server or test that starts at
  // the same time never reads half a chain; when another one got there first, its chain stays.
  const std::string making =
      dir + ".making." + std::to_string(::getpid()) + "." +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::error_code ec;
  fs::remove_all(making, ec);
  fs::create_directories(making, ec);
  agentsetup::HttpsChain chain;
  if (!agentsetup::makeHttpsChain(&chain, error)) return false;
  const TlsFiles made = tlsFilesIn(making);
  const fs::perms publicFile = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
  if (!writeFile(made.chainPath, chain.leafPem, publicFile) ||
      !writeFile(made.rootPath, chain.rootPem, publicFile) ||
      !writeFile(made.storeScriptPath, agentsetup::certificateStoreScript(chain), publicFile) ||
      !writeFile(made.keyPath, chain.leafKeyPem, fs::perms::owner_read | fs::perms::owner_write)) {
    fs::remove_all(making, ec);
    if (error) *error = "cannot write the HTTPS files in " + making;
    return false;
  }
  // An incomplete folder goes; a complete one that appeared meanwhile is kept.
  if (fs::exists(dir, ec) && !complete(*files)) fs::remove_all(dir, ec);
  fs::rename(making, dir, ec);
  if (ec) fs::remove_all(making, ec);
  if (!complete(*files)) {
    if (error) *error = "cannot put the HTTPS files in " + dir;
    return false;
  }
  return true;
}

}  // namespace updateserver
