#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/skf/gmt0016.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
using platform::testing::runCommand;
using platform::testing::TempMachine;

TEST(EmulatedPc, InitLaysOutARootWithItsSystemTools) {
  TempMachine m;
  const std::string root = m.scratch() + "/pc";
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  int status = -1;
  EXPECT_EQ(runCommand("'" + tool + "' init '" + root + "'", &status), root + "\n");
  ASSERT_EQ(status, 0);
  for (const char* d : {"drive_c/windows/system32", "drive_c/windows/syswow64", "registry", "usb",
                        "tokens", "ipc", "machine.ini"})
    EXPECT_TRUE(fs::exists(root + "/" + d)) << d;
  EXPECT_TRUE(fs::exists(root + "/drive_c/windows/system32/regedit.exe"));
  EXPECT_TRUE(fs::exists(root + "/drive_c/windows/system32/regsvr32.exe"));
  // The signing and label-printing controls are registered, so the agent can create them by
  // class id and ProgID.
  const std::string hklm = TempMachine::readFile(root + "/registry/HKEY_LOCAL_MACHINE.reg");
  for (const char* text : {"Quenlida10001.dll", "NetONEX.dll", "NetONEX.CertificateCollectionX.1",
                           "NetONEX.CertificateX.1", "NetONEX.MainX.1", "LabelPrint.dll",
                           "{983F719B-4B55-409F-A5B1-C5664E250782}"})
    EXPECT_NE(hklm.find(text), std::string::npos) << text;

  // A second run keeps what is there.
  TempMachine::readFile(root + "/machine.ini");
  m.writeFile(root + "/machine.ini", "[machine]\nxp=1\n");
  runCommand("'" + tool + "' init '" + root + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TempMachine::readFile(root + "/machine.ini"), "[machine]\nxp=1\n");

  // Without the right to write machine-wide settings the control stays unregistered, yet the
  // root is laid out.
  const std::string other = m.scratch() + "/user-pc";
  m.writeFile(other + "/machine.ini", "[machine]\nelevated=0\n");
  runCommand("'" + tool + "' init '" + other + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(other + "/drive_c/windows/system32/regedit.exe"));
  for (const char* text : {"Quenlida10001.dll", "NetONEX.dll"})
    EXPECT_FALSE(fs::exists(other + "/registry/HKEY_LOCAL_MACHINE.reg") &&
                 TempMachine::readFile(other + "/registry/HKEY_LOCAL_MACHINE.reg").find(text) !=
                     std::string::npos)
        << text;
}

TEST(EmulatedPc, InitGivesTheUserTheBrowsersZoneKeys) {
  TempMachine m;
  const std::string root = m.scratch() + "/pc";
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  int status = -1;
  runCommand("'" + tool + "' init '" + root + "'", &status);
  ASSERT_EQ(status, 0);
  platform::machine::setRoot(root);
  const std::string settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
  for (const std::string& key :
       {settings + "ZoneMap\\Domains", settings + "ZoneMap\\Ranges", settings + "Zones\\0",
        settings + "Zones\\2", settings + "Zones\\4",
        std::string("Software\\Microsoft\\Internet Explorer\\New Windows")})
    EXPECT_TRUE(platform::reg::keyExists(platform::reg::Root::CurrentUser, key)) << key;
  // What the user's zones hold stays as it is at a second run.
  ASSERT_EQ(
      platform::reg::writeDword(platform::reg::Root::CurrentUser, settings + "Zones\\2", "1001", 0),
      0);
  runCommand("'" + tool + "' init '" + root + "'", &status);
  ASSERT_EQ(status, 0);
  uint32_t value = 7;
  EXPECT_TRUE(platform::reg::readDword(platform::reg::Root::CurrentUser, settings + "Zones\\2",
                                       "1001", &value));
  EXPECT_EQ(value, 0u);
  platform::machine::setRoot(m.root());
}

TEST(EmulatedPc, RootFollowsTheEnvironment) {
  TempMachine m;
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  EXPECT_EQ(runCommand("'" + tool + "' root"), m.root() + "\n");
  int status = 0;
  runCommand("'" + tool + "' frobnicate 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

namespace {

// The token library that a CSP's entry names, loaded as the assistant loads it: by that path.
std::vector<std::string> devicesOf(const std::string& windowsPath) {
  void* lib = dlopen(platform::paths::toNative(windowsPath).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << windowsPath;
  if (!lib) return {};
  auto enumDev = reinterpret_cast<PFN_SKF_EnumDev>(dlsym(lib, "SKF_EnumDev"));
  char list[256] = {};
  ULONG size = sizeof list;
  std::vector<std::string> names;
  if (enumDev && enumDev(TRUE, list, &size) == SAR_OK)
    for (ULONG at = 0; at < size && list[at]; at += ULONG(std::strlen(list + at)) + 1)
      names.push_back(list + at);
  dlclose(lib);
  return names;
}

}  // namespace

TEST(EmulatedPc, InitInstallsTheVendorsTokenLibrariesForTheirCsps) {
  TempMachine m;
  const std::string tool = "'" + std::string(VELMORA_STANDINS_DIR) + "/emulated-pc'";
  struct Case {
    const char* machineIni;
    const char* providers;
    const char* folder;
  } cases[] = {
      {"[machine]\n64bit=1\n",
       "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\", "SysWOW64"},
      {"[machine]\n64bit=0\n", "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\",
       "system32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string root = m.scratch() + "/" + c.folder;
    m.writeFile(root + "/machine.ini", c.machineIni);
    int status = -1;
    runCommand(tool + " init '" + root + "'", &status);
    ASSERT_EQ(status, 0);
    platform::machine::setRoot(root);
    for (auto [csp, file] : {std::pair{"Velmora RSA Token CSP v1.0", "vrsaskf.dll"},
                             std::pair{"Velmora SM2 Token CSP v1.0", "vsm2skf.dll"}}) {
      std::string path;
      ASSERT_TRUE(platform::reg::readString(platform::reg::Root::LocalMachine,
                                            std::string(c.providers) + csp, "SKFImage Path",
                                            &path));
      // The path the driver list expects for the machine's word size.
      EXPECT_EQ(path, std::string("C:\\windows\\") + c.folder + "\\" + file);
      EXPECT_TRUE(platform::paths::exists(path));
    }
    // The installed library serves the machine's tokens of its vendor.
    runCommand(tool + " token add --serial E1 --pid 0309 --type sm2 --plug >/dev/null", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(devicesOf(std::string("C:\\windows\\") + c.folder + "\\vrsaskf.dll"),
              std::vector<std::string>{"VRSA-E1"});
    EXPECT_TRUE(devicesOf(std::string("C:\\windows\\") + c.folder + "\\vsm2skf.dll").empty());
  }

  // A CSP that already names a library keeps it.
  const std::string root = m.scratch() + "/SysWOW64";
  const std::string key =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\Velmora RSA Token CSP "
      "v1.0";
  ASSERT_EQ(platform::reg::writeString(platform::reg::Root::LocalMachine, key, "SKFImage Path",
                                       "C:\\Program Files\\Other\\skf.dll"),
            0);
  int status = -1;
  runCommand(tool + " init '" + root + "'", &status);
  EXPECT_EQ(status, 0);
  std::string path;
  ASSERT_TRUE(
      platform::reg::readString(platform::reg::Root::LocalMachine, key, "SKFImage Path", &path));
  EXPECT_EQ(path, "C:\\Program Files\\Other\\skf.dll");
}

TEST(EmulatedPc, TheUserHasAFirefoxProfileWithACertificateDatabase) {
  TempMachine m;
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  int status = -1;
  const std::string printed = runCommand("'" + tool + "' firefox", &status);
  ASSERT_EQ(status, 0);
  const std::string firefox = m.root() + "/drive_c/users/" + platform::machine::userName() +
                              "/AppData/Roaming/Mozilla/Firefox";
  EXPECT_EQ(printed, firefox + "/Profiles/velmora.default-release\n");
  EXPECT_TRUE(fs::exists(firefox + "/Profiles/velmora.default-release/cert9.db"));
  EXPECT_TRUE(fs::is_directory(firefox + "/Profiles/velmora.default"));
  // A real NSS database: certutil lists it (empty) without complaint.
  runCommand("certutil -L -d 'sql:" + firefox + "/Profiles/velmora.default-release' >/dev/null",
             &status);
  EXPECT_EQ(status, 0);

  // A profiles.ini of the user's own is kept.
  m.writeFile(firefox + "/profiles.ini", "[Profile0]\nPath=Profiles/mine\n");
  EXPECT_EQ(runCommand("'" + tool + "' firefox", &status), firefox + "/Profiles/mine\n");
  EXPECT_EQ(TempMachine::readFile(firefox + "/profiles.ini"), "[Profile0]\nPath=Profiles/mine\n");
}
