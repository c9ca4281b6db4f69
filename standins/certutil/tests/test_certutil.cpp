#include <gtest/gtest.h>

#include <filesystem>

#include "certutil_args.h"
#include "platform/process.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
using platform::testing::Quoted;
using platform::testing::Shell;
using platform::testing::TempMachine;

namespace {

const std::string kTool = std::string(VELMORA_SUITE_DIR) + "/ssl/sslutil/certutil.exe";

int runTool(const std::vector<std::string>& args) {
  return platform::process::runAndWait(kTool, args, std::string(), 60000);
}

}  // namespace

TEST(CertutilArguments, PathsBecomeThoseOfThisMachine) {
  TempMachine m;
  const std::string profile = m.root() + "/drive_c/users/u/AppData/Roaming/Mozilla/Firefox/p";
  fs::create_directories(profile);
  const std::string old = m.root() + "/drive_c/old";
  m.writeFile(old + "/cert8.db", "");
  const std::string both = m.root() + "/drive_c/both";
  m.writeFile(both + "/cert8.db", "");
  m.writeFile(both + "/cert9.db", "");
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> expected;
  } cases[] = {
      // The suite names its files from its folder with a backslash before the relative part.
      {{"-A", "-n", "CFCA_CA", "-i", "/opt/suite\\ssl/sslcerts/cfca.cer", "-t", "C,C,C", "-d",
        "sql:" + profile},
       true,
       {"-A", "-n", "CFCA_CA", "-i", "/opt/suite/ssl/sslcerts/cfca.cer", "-t", "C,C,C", "-d",
        "sql:" + profile}},
      {{"-L", "-d", "sql:C:\\users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\P"},
       true,
       {"-L", "-d", "sql:" + profile}},
      {{"-L", "-n", "x", "-d", "C:\\both"}, true, {"-L", "-n", "x", "-d", "sql:" + both}},
      {{"-N", "--empty-password", "-d", "sql:rel"},
       true,
       {"-N", "--empty-password", "-d", "sql:/w/rel"}},
      {{"-A", "-n", "x", "-i", "c.pem", "-t", "C, C, C", "-d", "C:\\old"}, false, {}},
      {{"-L", "-d", "dbm:" + profile}, false, {}},
      // A value-less option at the end is certutil's own business.
      {{"-L", "-d"}, true, {"-L", "-d"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    std::string error;
    ASSERT_EQ(certutil::translateArguments(c.args, "/w", &out, &error), c.ok)
        << ::testing::PrintToString(c.args);
    if (c.ok)
      EXPECT_EQ(out, c.expected);
    else
      EXPECT_NE(error.find("cert8.db"), std::string::npos) << error;
  }
}

TEST(CertutilWrapper, RunsTheSystemsCertutilOnADatabaseOfThePc) {
  TempMachine m;
  const std::string dir = m.root() + "/drive_c/users/u/AppData/Roaming/Mozilla/Firefox/abc";
  const std::string windowsDir = "C:\\users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\abc";
  fs::create_directories(dir);
  ASSERT_EQ(runTool({"-N", "--empty-password", "-d", "sql:" + windowsDir}), 0);
  EXPECT_TRUE(fs::exists(dir + "/cert9.db"));

  const std::string pem = m.scratch() + "/ca.pem";
  Shell(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj '/CN=Wrapper Test CA' "
      "-days 30 -out " +
      Quoted(pem) + " 2>/dev/null");
  // The certificate named as the suite names it: folder, a backslash, the relative path.
  const std::string mixed = m.scratch() + "\\ca.pem";
  ASSERT_EQ(runTool({"-A", "-n", "wrapper_ca", "-i", mixed, "-t", "C,C,C", "-d", "sql:" + dir}), 0);
  EXPECT_EQ(runTool({"-L", "-n", "wrapper_ca", "-d", "sql:" + windowsDir}), 0);
  // certutil's own exit code comes back.
  EXPECT_NE(runTool({"-L", "-n", "no_such_cert", "-d", "sql:" + dir}), 0);
  const std::string listing = Shell(Quoted(kTool) + " -L -d " + Quoted("sql:" + dir) + " 2>&1");
  EXPECT_NE(listing.find("wrapper_ca"), std::string::npos) << listing;
  EXPECT_NE(listing.find("C,C,C"), std::string::npos) << listing;

  // An old database alone is refused with a message, and left as it was.
  const std::string old = m.writeFile(m.scratch() + "/old/cert8.db", "old");
  int status = 0;
  const std::string out = platform::testing::runCommand(Quoted(kTool) + " -A -n x -i " +
                                                            Quoted(pem) + " -t 'C, C, C' -d " +
                                                            Quoted(m.scratch() + "/old") + " 2>&1",
                                                        &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cert8.db"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m.scratch() + "/old/cert9.db"));
  EXPECT_EQ(TempMachine::readFile(old), "old");
}
