#include <gtest/gtest.h>

#include <filesystem>

#include "msi_command.h"
#include "msi_package.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;
using platform::testing::TempMachine;

namespace {

const char kCode[] = "{6A1F0C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B}";

// The exit status: Windows Installer's code, of which a Linux exit status keeps the low byte.
int runMsiexec(const std::vector<std::string>& args) {
  return platform::process::runAndWait(std::string(VELMORA_STANDINS_DIR) + "/msiexec.exe", args,
                                       std::string(), 30000);
}

constexpr int status(int code) { return code & 0xFF; }

// A package in the scratch folder: a library and a data file in a subfolder, two values.
std::string writePackage(const TempMachine& m, const std::string& extraFiles = std::string()) {
  m.writeFile(m.scratch() + "/media/Widget.dll", "library bytes");
  m.writeFile(m.scratch() + "/media/data/widget.cfg", "config bytes");
  return m.writeFile(
      m.scratch() + "/media/widget.msi",
      std::string("[Product]\r\nProductCode=") + kCode +
          "\r\nProductName=Widget\r\nProductVersion=1.2.3.4\r\n"
          "Manufacturer=Widgets Ltd\r\n"
          "[Directories]\r\nTARGETDIR=[ProgramFilesFolder]Widgets\\Widget\r\n"
          "[Files]\r\nWidget.dll=Widget.dll\r\nconf\\widget.cfg=data\\widget.cfg\r\n" +
          extraFiles +
          "[Registry]\r\n"
          "1=HKLM|SOFTWARE\\Widgets\\Widget|InstallDir|[TARGETDIR]\r\n"
          "2=HKLM|SOFTWARE\\Widgets\\Widget|Level|#7\r\n"
          "3=HKCU|Software\\Widgets|Seen|[ProductVersion]\r\n");
}

std::string uninstallKey64() {
  return std::string("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
         kCode;
}

void setFacts(bool is64, bool elevated) {
  platform::machine::Facts f = platform::machine::facts();
  f.is64Bit = is64;
  f.elevated = elevated;
  ASSERT_TRUE(platform::machine::writeFacts(f));
}

}  // namespace

TEST(MsiexecCommandLine, ReadsAsWindowsInstallerDoes) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    msiexec::Action action;
    std::string target;
    bool quiet;
  } cases[] = {
      {{"/i", "C:\\pkg\\a.msi", "/qn"}, true, msiexec::Action::Install, "C:\\pkg\\a.msi", true},
      {{"-I", "a.msi"}, true, msiexec::Action::Install, "a.msi", false},
      {{"/package", "a.msi", "/quiet", "/norestart"},
       true,
       msiexec::Action::Install,
       "a.msi",
       true},
      {{"/X{6A1F0C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"},
       true,
       msiexec::Action::Uninstall,
       "{6A1F0C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B}",
       false},
      {{"/x", "a.msi", "/QB-"}, true, msiexec::Action::Uninstall, "a.msi", true},
      {{"/uninstall", "{X}", "/passive"}, true, msiexec::Action::Uninstall, "{X}", true},
      {{}, false, msiexec::Action::None, "", false},
      {{"/qn"}, false, msiexec::Action::None, "", false},
      {{"/i"}, false, msiexec::Action::None, "", false},
      {{"/i", "/tmp/a b.msi"}, true, msiexec::Action::Install, "/tmp/a b.msi", false},
      {{"/i", "a.msi", "/x", "b.msi"}, false, msiexec::Action::None, "", false},
      {{"/i", "a.msi", "/S"}, false, msiexec::Action::None, "", false},
      {{"/i", "a.msi", "stray"}, false, msiexec::Action::None, "", false},
  };
  for (const Case& c : cases) {
    msiexec::Command cmd;
    std::string error;
    ASSERT_EQ(msiexec::parseCommand(c.args, &cmd, &error), c.ok)
        << ::testing::PrintToString(c.args);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(cmd.action, c.action);
    EXPECT_EQ(cmd.target, c.target);
    EXPECT_EQ(cmd.quiet, c.quiet);
  }
  msiexec::Command cmd;
  std::string error;
  ASSERT_TRUE(msiexec::parseCommand({"/i", "a.msi", "targetdir=D:\\W", "Flag=1"}, &cmd, &error));
  EXPECT_EQ(cmd.properties.at("TARGETDIR"), "D:\\W");
  EXPECT_EQ(cmd.properties.at("FLAG"), "1");
}

TEST(Msiexec, InstallsAThirtyTwoBitPackageAndRemovesItAgain) {
  TempMachine m;
  const std::string package = writePackage(m);
  ASSERT_EQ(runMsiexec({"/i", package, "/qn"}), 0);

  const std::string product = m.root() + "/drive_c/Program Files (x86)/Widgets/Widget";
  EXPECT_EQ(TempMachine::readFile(product + "/Widget.dll"), "library bytes");
  EXPECT_EQ(TempMachine::readFile(product + "/conf/widget.cfg"), "config bytes");
  std::string text;
  uint32_t level = 0;
  // A 32-bit package on a 64-bit PC writes the WOW6432Node branch.
  ASSERT_TRUE(reg::readString(reg::Root::LocalMachine, "SOFTWARE\\WOW6432Node\\Widgets\\Widget",
                              "InstallDir", &text));
  EXPECT_EQ(text, "C:\\Program Files (x86)\\Widgets\\Widget\\");
  EXPECT_TRUE(reg::readDword(reg::Root::LocalMachine, "SOFTWARE\\WOW6432Node\\Widgets\\Widget",
                             "Level", &level));
  EXPECT_EQ(level, 7u);
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\Widgets"));
  EXPECT_TRUE(reg::readString(reg::Root::CurrentUser, "Software\\Widgets", "Seen", &text));
  EXPECT_EQ(text, "1.2.3.4");
  ASSERT_TRUE(reg::readString(reg::Root::LocalMachine, uninstallKey64(), "UninstallString", &text));
  EXPECT_EQ(text, std::string("MsiExec.exe /X") + kCode);
  EXPECT_TRUE(reg::readString(reg::Root::LocalMachine, uninstallKey64(), "DisplayName", &text));
  EXPECT_EQ(text, "Widget");

  // Removed by the command its uninstall entry holds.
  ASSERT_EQ(runMsiexec({std::string("/X") + kCode, "/qn"}), 0);
  EXPECT_FALSE(fs::exists(m.root() + "/drive_c/Program Files (x86)/Widgets"));
  EXPECT_TRUE(fs::is_directory(m.root() + "/drive_c/Program Files (x86)"));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\WOW6432Node\\Widgets"));
  EXPECT_FALSE(reg::keyExists(reg::Root::CurrentUser, "Software\\Widgets"));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, uninstallKey64()));
  EXPECT_EQ(runMsiexec({"/x", kCode, "/qn"}), status(1605));
  EXPECT_EQ(runMsiexec({"/x", package, "/qn"}), status(1605));
  // The package itself is untouched.
  EXPECT_TRUE(fs::exists(package));
}

TEST(Msiexec, OnAThirtyTwoBitPcTheProgramFilesFolderIsTheOnlyOne) {
  TempMachine m;
  setFacts(false, true);
  const std::string package = writePackage(m);
  ASSERT_EQ(runMsiexec({"/i", package}), 0);
  EXPECT_TRUE(fs::exists(m.root() + "/drive_c/Program Files/Widgets/Widget/Widget.dll"));
  EXPECT_TRUE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\Widgets\\Widget"));
  EXPECT_TRUE(reg::keyExists(
      reg::Root::LocalMachine,
      std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode));
  // Removed through its package file this time.
  ASSERT_EQ(runMsiexec({"/x", package, "/qn"}), 0);
  EXPECT_FALSE(fs::exists(m.root() + "/drive_c/Program Files/Widgets"));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\Widgets"));
}

TEST(Msiexec, InstallingAgainLaysEverythingDownAnew) {
  TempMachine m;
  const std::string package = writePackage(m);
  ASSERT_EQ(runMsiexec({"/i", package, "/qn"}), 0);
  const std::string dll = m.root() + "/drive_c/Program Files (x86)/Widgets/Widget/Widget.dll";
  fs::remove(dll);
  ASSERT_EQ(runMsiexec({"/i", package, "/qn"}), 0);
  EXPECT_TRUE(fs::exists(dll));
  // Moved elsewhere by the TARGETDIR property.
  ASSERT_EQ(runMsiexec({"/i", package, "/qn", "TARGETDIR=C:\\Tools\\Widget"}), 0);
  EXPECT_TRUE(fs::exists(m.root() + "/drive_c/Tools/Widget/conf/widget.cfg"));
}

TEST(Msiexec, FailuresChangeNothingAndTellWhy) {
  TempMachine m;
  EXPECT_EQ(runMsiexec({"/i", m.scratch() + "/none.msi", "/qn"}), status(1619));
  EXPECT_EQ(runMsiexec({"/i", m.writeFile(m.scratch() + "/text.msi", "just text\n"), "/qn"}),
            status(1619));
  EXPECT_EQ(runMsiexec({"/i", "a.msi", "/bogus"}), status(1639));
  EXPECT_EQ(runMsiexec({"/x", "{00000000-0000-0000-0000-000000000000}"}), status(1605));

  // A source file missing from beside the package: nothing is laid down.
  const std::string package = writePackage(m, "gone.txt=gone.txt\r\n");
  EXPECT_EQ(runMsiexec({"/i", package, "/qn"}), status(1603));
  EXPECT_FALSE(fs::exists(m.root() + "/drive_c/Program Files (x86)/Widgets"));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, uninstallKey64()));

  // A file entry that would leave its folder makes the package unusable.
  const std::string escaping = writePackage(m, "..\\..\\evil.dll=Widget.dll\r\n");
  EXPECT_EQ(runMsiexec({"/i", escaping, "/qn"}), status(1619));
  EXPECT_FALSE(fs::exists(m.root() + "/drive_c/Program Files (x86)/evil.dll"));

  // Without administrator rights nothing is installed.
  const std::string good = writePackage(m);
  setFacts(true, false);
  EXPECT_EQ(runMsiexec({"/i", good, "/qn"}), status(1603));
  EXPECT_FALSE(fs::exists(m.root() + "/drive_c/Program Files (x86)/Widgets"));
}
