#include "releases.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/profile.h"
#include "platform/text.h"
#include "zip_pack.h"

namespace fs = std::filesystem;

namespace updateserver {

namespace {

bool readAll(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// One version part as a number; text after the digits is ignored ("10rc" counts as 10).
unsigned long partValue(const std::string& part) {
  unsigned long v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return v;
}

std::vector<std::string> parts(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v) {
    if (c == '.') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

bool loadOne(const fs::path& folder, Release& r, std::string* error) {
  const std::string ini = (folder / "release.ini").string();
  const auto get = [&](const char* key, const char* def) {
    return platform::profile::getString(ini, "RELEASE", key, def);
  };
  r.version = folder.filename().string();
  r.projectId = get("PROJECT_ID", "velmora");
  r.projectName = get("PROJECT_NAME", "");
  r.versionType = get("VERSION_TYPE", "release");
  r.upgradeStrategy = get("UPGRADE_STRATEGY", "OPTIONAL");
  r.releaseTime = get("RELEASE_TIME", "");
  r.describe = get("DESCRIBE", "");
  r.installerName = get("INSTALLER", "");
  if (!r.installerName.empty()) {
    if (r.installerName.find('/') != std::string::npos ||
        !readAll(folder / r.installerName, r.installerBytes)) {
      if (error) *error = "release " + r.version + ": cannot read " + r.installerName;
      return false;
    }
    r.installerMd5 = md5Hex(r.installerBytes);
  }
  std::error_code ec;
  if (fs::is_directory(folder / "package", ec)) {
    r.packageName = "updatePack_" + r.version + ".zip";
    if (!zipFolder((folder / "package").string(), "updatePack_" + r.version + "/", r.packageBytes,
                   error))
      return false;
    r.packageMd5 = md5Hex(r.packageBytes);
  }
  return true;
}

}  // namespace

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return platform::hexEncode(std::string_view(reinterpret_cast<char*>(digest), n));
}

int compareVersions(const std::string& a, const std::string& b) {
  const std::vector<std::string> pa = parts(a), pb = parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const unsigned long x = i < pa.size() ? partValue(pa[i]) : 0;
    const unsigned long y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool loadReleases(const std::string& dir, std::vector<Release>& out, std::string* error) {
  out.clear();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return true;
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory() && e.path().filename().string()[0] != '.') folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& f : folders) {
    Release r;
    if (!loadOne(f, r, error)) return false;
    out.push_back(std::move(r));
  }
  return true;
}

const Release* newestRelease(const std::vector<Release>& releases, const std::string& projectId) {
  const Release* best = nullptr;
  for (const Release& r : releases)
    if (r.projectId == projectId && (!best || compareVersions(r.version, best->version) > 0))
      best = &r;
  return best;
}

}  // namespace updateserver
