// XZip.dll as the updater loads it: by its path, calling "UnZip" with two UTF-8 paths.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_archives.h"

namespace fs = std::filesystem;
using xzip_test::Entry;

namespace {

using UnZipFn = int (*)(const char*, const char*);

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path below the folder, folders marked with a trailing "/".
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

class XZip : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(XZIP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    unzip_ = reinterpret_cast<UnZipFn>(dlsym(handle_, "UnZip"));
    ASSERT_NE(unzip_, nullptr);
    char pattern[] = "/tmp/xzip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    dest_ = base_ / "download" / "1.2.0";
    fs::create_directories(dest_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
    if (handle_) dlclose(handle_);
  }
  int run(const std::vector<Entry>& entries) {
    const fs::path zip = base_ / "p.zip";
    if (!xzip_test::writeArchive(zip.string(), entries)) {
      ADD_FAILURE() << "archive not written";
      return -1;
    }
    return unzip_(zip.c_str(), dest_.c_str());
  }

  void* handle_ = nullptr;
  UnZipFn unzip_ = nullptr;
  fs::path base_;
  fs::path dest_;
};

TEST_F(XZip, UnpacksFoldersFilesAndExecutableBits) {
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  ASSERT_EQ(1, run({{"updatePack_1.2.0/", "", 0},
                    {"updatePack_1.2.0/updateCfg.xml", "<update/>", 0},
                    {"updatePack_1.2.0/update/Velmora.exe", "#!/bin/sh\n", S_IFREG | 0755},
                    {"updatePack_1.2.0/update/config/version.ini", "[VERSIONINFO]\r\n", 0},
                    {"updatePack_1.2.0/update/new/deep/big.bin", big, S_IFREG | 0644},
                    {"updatePack_1.2.0/update/empty/", "", 0}}) &
                   0xff);
  const fs::path pack = dest_ / "updatePack_1.2.0";
  EXPECT_EQ("<update/>", readAll(pack / "updateCfg.xml"));
  EXPECT_EQ(big, readAll(pack / "update/new/deep/big.bin"));
  EXPECT_TRUE(fs::is_directory(pack / "update/empty"));
  const auto perms = fs::status(pack / "update/Velmora.exe").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(pack / "update/config/version.ini").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(XZip, AnExistingFileIsOverwrittenWhole) {
  fs::create_directories(dest_ / "p");
  std::ofstream(dest_ / "p/a.txt") << "an older and much longer text";
  ASSERT_EQ(1, run({{"p/a.txt", "new", 0}}));
  EXPECT_EQ("new", readAll(dest_ / "p/a.txt"));
}

// One entry that would leave the folder refuses the whole archive: nothing at all is written,
// neither the honest entries before it nor anything outside.
TEST_F(XZip, ArchivesWithAnEntryOutsideAreRefusedWhole) {
  const struct {
    const char* what;
    Entry bad;
  } cases[] = {
      {"parent step", {"updatePack_1.2.0/../../x.txt", "x", 0}},
      {"parent step first", {"../x.txt", "x", 0}},
      {"backslash parent steps", {"updatePack_1.2.0\\..\\..\\x.txt", "x", 0}},
      {"absolute", {"/tmp/xzip-absolute.txt", "x", 0}},
      {"backslash root", {"\\x.txt", "x", 0}},
      {"drive letter", {"C:\\Windows\\x.txt", "x", 0}},
      {"drive relative", {"C:x.txt", "x", 0}},
      {"dots that Windows reads as a parent", {"a/.../x.txt", "x", 0}},
      {"dots and blanks", {"a/. ./x.txt", "x", 0}},
      {"symbolic link", {"updatePack_1.2.0/link", "/etc", S_IFLNK | 0777}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    EXPECT_EQ(0, run({{"updatePack_1.2.0/ok.txt", "ok", 0}, c.bad}));
    EXPECT_TRUE(listing(dest_).empty());
    EXPECT_EQ(listing(base_), (std::vector<std::string>{"download/", "download/1.2.0/", "p.zip"}));
  }
  EXPECT_FALSE(fs::exists("/tmp/xzip-absolute.txt"));
}

TEST_F(XZip, ALinkInTheDestinationIsNotFollowed) {
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dest_ / "updatePack_1.2.0");
  EXPECT_EQ(0, run({{"updatePack_1.2.0/x.txt", "x", 0}}));
  fs::create_symlink(outside / "f.txt", dest_ / "f.txt");
  EXPECT_EQ(0, run({{"f.txt", "x", 0}}));
  EXPECT_TRUE(listing(outside).empty());
}

TEST_F(XZip, BadArgumentsAndBrokenArchivesFail) {
  EXPECT_EQ(0, unzip_(nullptr, dest_.c_str()));
  EXPECT_EQ(0, unzip_("", dest_.c_str()));
  EXPECT_EQ(0, unzip_((base_ / "missing.zip").c_str(), dest_.c_str()));
  std::ofstream(base_ / "junk.zip") << "this is no archive";
  EXPECT_EQ(0, unzip_((base_ / "junk.zip").c_str(), dest_.c_str()));
  // An archive cut off half way, as a broken download leaves it.
  ASSERT_EQ(1, run({{"a.txt", std::string(100000, 'a'), 0}}));
  const std::string whole = readAll(base_ / "p.zip");
  std::ofstream(base_ / "cut.zip", std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_EQ(0, unzip_((base_ / "cut.zip").c_str(), (base_ / "cut").c_str()));
  const fs::path p = base_ / "p.zip";
  EXPECT_EQ(0, unzip_(p.c_str(), ""));
}

}  // namespace
