#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/knownfolders.h"
#include "platform/profile.h"
#include "platform/testing/temp_machine.h"

using platform::testing::TempMachine;
namespace profile = platform::profile;

namespace {

const char* kIni =
    "; shipped configuration\r\n"
    "[HTTP]\r\n"
    "SSLPORT = 9690\r\n"
    "HTTPPORT=  9630abc\r\n"
    "NEG=-12\r\n"
    "PLUS=+7\r\n"
    "WORD=abc\r\n"
    "EMPTY=\r\n"
    "QUOTED=\"  spaced  \"\r\n"
    "HALFQUOTE=\"open\r\n"
    "LONG=0123456789\r\n"
    "NOEQUALS\r\n"
    "[Log_Cfg]\r\n"
    "LOGFLAG=1\r\n"
    "[http]\r\n"
    "SSLPORT=1\r\n"
    "ONLYHERE=second\r\n";

}  // namespace

TEST(Profile, ReadingFollowsWindowsRules) {
  TempMachine m;
  const std::string ini = m.writeFile(m.scratch() + "/cfg.ini", kIni);
  const std::string missing = m.scratch() + "/none.ini";
  struct Case {
    std::string file, section, key, def;
    size_t buffer;
    std::string expected;
  } cases[] = {
      {ini, "HTTP", "SSLPORT", "x", 4096, "9690"},  // blanks around "=" trimmed
      {ini, "http", "sslport", "x", 4096, "9690"},  // case ignored; first section wins
      {ini, "LOG_CFG", "LogFlag", "0", 4096, "1"},
      {ini, "HTTP", "QUOTED", "x", 4096, "  spaced  "},  // one pair of quotes removed
      {ini, "HTTP", "HALFQUOTE", "x", 4096, "\"open"},
      {ini, "HTTP", "EMPTY", "dflt", 4096, ""},  // present but empty is not missing
      {ini, "HTTP", "NOEQUALS", "dflt", 4096, ""},
      {ini, "HTTP", "LONG", "x", 5, "0123"},  // cut to the buffer
      {ini, "HTTP", "LONG", "x", 0, ""},
      {ini, "HTTP", "ONLYHERE", "dflt", 4096, "dflt"},         // duplicate section is not read
      {ini, "HTTP", "MISSING", "dflt", 4096, "dflt"},          // missing key
      {ini, "NOSECTION", "SSLPORT", "dflt", 4096, "dflt"},     // missing section
      {missing, "HTTP", "SSLPORT", "dflt", 4096, "dflt"},      // missing file
      {missing, "HTTP", "SSLPORT", "defaultvalue", 4, "def"},  // the default is cut too
      {ini, "HTTP", "; shipped configuration", "dflt", 4096, "dflt"},  // comments are no keys
  };
  for (const auto& c : cases)
    EXPECT_EQ(profile::getString(c.file, c.section, c.key, c.def, c.buffer), c.expected)
        << c.section << "/" << c.key << " buffer " << c.buffer;
}

TEST(Profile, IntegersAreReadLikeGetPrivateProfileInt) {
  TempMachine m;
  const std::string ini = m.writeFile(m.scratch() + "/cfg.ini", kIni);
  struct Case {
    std::string file, key;
    int def, expected;
  } cases[] = {
      {ini, "SSLPORT", 5, 9690}, {ini, "HTTPPORT", 5, 9630},  // digits up to the first non-digit
      {ini, "NEG", 5, -12},      {ini, "PLUS", 5, 7},
      {ini, "WORD", 5, 0},   // no digits: 0, not the default
      {ini, "EMPTY", 5, 5},  // empty value: the default
      {ini, "MISSING", 5, 5},    {m.scratch() + "/none.ini", "SSLPORT", 42, 42},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profile::getInt(c.file, "HTTP", c.key, c.def), c.expected) << c.key;
}

TEST(Profile, WritingKeepsTheRestOfTheFile) {
  TempMachine m;
  const std::string ini =
      m.writeFile(m.scratch() + "/client.ini", "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  ASSERT_TRUE(profile::writeString(ini, "a", "X", "10"));   // replaces, keeps the key's spelling
  ASSERT_TRUE(profile::writeString(ini, "A", "new", "n"));  // added at the end of its section
  ASSERT_TRUE(profile::writeString(ini, "C", "z", "3"));    // new section at the end
  EXPECT_EQ(TempMachine::readFile(ini),
            "; keep me\r\n[A]\r\nx=10\r\nnew=n\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n");
  EXPECT_EQ(profile::sectionNames(ini), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(profile::keyNames(ini, "a"), (std::vector<std::string>{"x", "new"}));
  ASSERT_TRUE(profile::deleteKey(ini, "A", "NEW"));
  ASSERT_TRUE(profile::deleteSection(ini, "b"));
  EXPECT_EQ(TempMachine::readFile(ini), "; keep me\r\n[A]\r\nx=10\r\n\r\n[C]\r\nz=3\r\n");

  const std::string fresh = m.scratch() + "/fresh.ini";
  ASSERT_TRUE(profile::writeString(fresh, "S", "k", "v"));
  EXPECT_EQ(TempMachine::readFile(fresh), "[S]\r\nk=v\r\n");
  // Windows creates the file, never its folder.
  EXPECT_FALSE(profile::writeString(m.scratch() + "/no/such/dir/x.ini", "S", "k", "v"));
}

TEST(Profile, KeyListsDefaultsAndLineEndsFollowWindows) {
  TempMachine m;
  const std::string crlf = m.writeFile(m.scratch() + "/crlf.ini", kIni);
  const std::string crOnly = m.writeFile(m.scratch() + "/cr.ini",
                                         "; made on an old Mac\r[HTTP]\rSSLPORT=9690\rNOEQUALS\r"
                                         "HTTPPORT = 9630\r[LOG_CFG]\rLOGFLAG=0\r");
  const std::string missing = m.scratch() + "/none.ini";
  // An empty key stands for listing the section's keys, as a null key name does.
  struct Case {
    const char* what;
    std::string file, section, key, def;
    std::string expected;
  } cases[] = {
      {"keys are the lines with \"=\"", crlf, "HTTP", "", "",
       "SSLPORT,HTTPPORT,NEG,PLUS,WORD,EMPTY,QUOTED,HALFQUOTE,LONG"},
      {"CR-only line ends: keys", crOnly, "http", "", "", "SSLPORT,HTTPPORT"},
      {"CR-only line ends: value", crOnly, "HTTP", "HTTPPORT", "x", "9630"},
      {"CR-only line ends: next section", crOnly, "LOG_CFG", "LOGFLAG", "x", "0"},
      {"trailing blanks of a default go", crlf, "HTTP", "MISSING", "dflt   ", "dflt"},
      {"leading blanks of a default stay", crlf, "HTTP", "MISSING", "  dflt  ", "  dflt"},
      {"a default of blanks is empty", missing, "HTTP", "SSLPORT", "   ", ""},
      {"a present value keeps its default unused", crlf, "HTTP", "SSLPORT", "dflt  ", "9690"},
  };
  for (const Case& c : cases) {
    std::string got;
    if (c.key.empty()) {
      for (const std::string& k : profile::keyNames(c.file, c.section))
        got += (got.empty() ? "" : ",") + k;
    } else {
      got = profile::getString(c.file, c.section, c.key, c.def);
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_EQ(profile::sectionNames(crOnly), (std::vector<std::string>{"HTTP", "LOG_CFG"}));
  EXPECT_EQ(profile::getInt(crOnly, "HTTP", "SSLPORT", 0), 9690);
}

TEST(Profile, WritesAndDeletesFollowWindows) {
  TempMachine m;
  struct Case {
    const char* what;
    const char* before;  // null: no such file
    std::function<bool(const std::string& file)> change;
    std::string after;
  } cases[] = {
      {"a new section follows the last line", "[A]\r\nx=1\r\n",
       [](const std::string& f) { return profile::writeString(f, "C", "z", "3"); },
       "[A]\r\nx=1\r\n[C]\r\nz=3\r\n"},
      {"a new section after a last line without its end", "[A]\r\nx=1",
       [](const std::string& f) { return profile::writeString(f, "C", "z", "3"); },
       "[A]\r\nx=1\r\n[C]\r\nz=3\r\n"},
      {"a CR-only file is written with CR LF", "[A]\rx=1\r",
       [](const std::string& f) { return profile::writeString(f, "A", "y", "2"); },
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"deleting a key of a missing file makes it empty", nullptr,
       [](const std::string& f) { return profile::deleteKey(f, "A", "x"); }, ""},
      {"deleting a section of a missing file makes it empty", nullptr,
       [](const std::string& f) { return profile::deleteSection(f, "A"); }, ""},
      {"deleting what is not there changes nothing", "[A]\r\nx=1\r\n",
       [](const std::string& f) { return profile::deleteKey(f, "B", "x"); }, "[A]\r\nx=1\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = m.scratch() + "/case" + std::to_string(n++) + ".ini";
    if (c.before) m.writeFile(file, c.before);
    EXPECT_TRUE(c.change(file)) << c.what;
    EXPECT_TRUE(std::filesystem::exists(file)) << c.what;
    EXPECT_EQ(TempMachine::readFile(file), c.after) << c.what;
  }
}

TEST(Profile, ABareFileNameIsInTheWindowsFolder) {
  TempMachine m;
  const std::string windows = platform::knownfolders::path(platform::knownfolders::Folder::Windows);
  ASSERT_TRUE(profile::writeString("velmora.ini", "S", "k", "v"));
  EXPECT_EQ(TempMachine::readFile(windows + "/velmora.ini"), "[S]\r\nk=v\r\n");
  EXPECT_EQ(profile::getString("VELMORA.INI", "S", "k", "dflt"), "v");
  EXPECT_EQ(profile::getInt("Velmora.ini", "s", "K", 7), 0);
  EXPECT_EQ(profile::keyNames("velmora.ini", "S"), std::vector<std::string>{"k"});
  EXPECT_TRUE(profile::deleteKey("velmora.ini", "S", "k"));
  EXPECT_EQ(TempMachine::readFile(windows + "/velmora.ini"), "[S]\r\n");
  // A path with a folder stays where it points.
  EXPECT_FALSE(std::filesystem::exists(m.scratch() + "/velmora.ini"));
  ASSERT_TRUE(profile::writeString(m.scratch() + "/velmora.ini", "S", "k", "here"));
  EXPECT_EQ(profile::getString("velmora.ini", "S", "k", "gone"), "gone");
}
