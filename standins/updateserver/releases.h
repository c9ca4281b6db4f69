#pragma once
// The folder of releases the update server offers. One folder per version:
//
//   <releases>/<version>/release.ini    [RELEASE] PROJECT_ID, PROJECT_NAME, VERSION_TYPE,
//                                       UPGRADE_STRATEGY, RELEASE_TIME, DESCRIBE, INSTALLER
//   <releases>/<version>/<INSTALLER>    the install program (optional)
//   <releases>/<version>/package/       the update package's content (optional): updateCfg.xml
//                                       and the folder update/ with the new files
//
// The package is zipped at load time as the updater unpacks it: "updatePack_<version>/..." entries.
#include <string>
#include <vector>

namespace updateserver {

struct Release {
  std::string version;
  std::string projectId;
  std::string projectName;
  std::string versionType;
  std::string upgradeStrategy;
  std::string releaseTime;
  std::string describe;
  std::string installerName;  // empty when the release has no install program
  std::string installerBytes;
  std::string installerMd5;
  std::string packageName;  // empty when the release has no update package
  std::string packageBytes;
  std::string packageMd5;
};

// Reads every release below `dir` (a missing folder holds none).
bool loadReleases(const std::string& dir, std::vector<Release>& out, std::string* error);

// Dotted version numbers compared part by part as numbers ("1.0.10" > "1.0.9"); negative, 0 or
// positive like strcmp.
int compareVersions(const std::string& a, const std::string& b);

// The highest version of the project; null when it has none.
const Release* newestRelease(const std::vector<Release>& releases, const std::string& projectId);

// Lower-case hexadecimal MD5 of bytes.
std::string md5Hex(const std::string& bytes);

}  // namespace updateserver
