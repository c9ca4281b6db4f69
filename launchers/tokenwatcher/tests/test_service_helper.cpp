// The token watcher's parts: the driver list, the matching of devices, the start switches and
// the autostart value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"
#include "tokenwatcher/service_helper.h"

namespace {

using platform::testing::TempMachine;
using tokenwatcher::CServiceHelper;
using tokenwatcher::VidPidList;

// Of the seven items three survive. The others fall out for a different name, a missing value, a
// missing name, and a name in capitals.
TEST(DriverList, VidPidValuesInFileOrderWithAtReadAsAmpersand) {
  TempMachine machine;
  // The path is absolute, although LoadVidPidList resolves its argument from the program folder;
  // the load succeeds only if such a path is kept as it is.
  const std::string file =
      machine.writeFile(machine.scratch() + "/driverCfg.xml", R"(<?xml version="1.0"?>
<drivers>
  <driver>
    <item name="desc" value="vid_0000@pid_0000"/>
    <item name="vidpid" value="vid_1234@pid_5678"/>
    <item name="vidpid"/>
    <item value="vid_9999@pid_9999"/>
    <other name="vidpid" value="vid_abcd&amp;pid_ef01"/>
  </driver>
  <driver><item name="VIDPID" value="vid_1111@pid_1111"/></driver>
  <driver><item name="vidpid" value="vid_2222@pid_2222@mi_00"/></driver>
</drivers>
)");
  VidPidList list;
  ASSERT_TRUE(CServiceHelper().LoadVidPidList(file, &list));
  // The second entry comes from an element called "other" and was written with &amp;amp;, which
  // the XML parser itself turns into "&"; the third shows that each "@" is replaced, not just the
  // first.
  EXPECT_EQ(list,
            (VidPidList{u"vid_1234&pid_5678", u"vid_abcd&pid_ef01", u"vid_2222&pid_2222&mi_00"}));

  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    bool ok;
  };
  const Case cases[] = {
      {"missing file", nullptr, true},
      {"not XML", "<drivers><driver>", false},
      {"no root element", "<?xml version=\"1.0\"?>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = machine.scratch() + "/" + c.name + ".xml";
    // A null text leaves the file unwritten, which makes the first case the missing file.
    if (c.text) machine.writeFile(path, c.text);
    VidPidList entries;
    EXPECT_EQ(CServiceHelper().LoadVidPidList(path, &entries), c.ok);
    // Checked for the successful case too: a missing file returns true but must add nothing.
    EXPECT_TRUE(entries.empty());
  }
}

TEST(DeviceMatch, AnArrivalNamesTheEntriesEqualToItsLowerCasedVidPid) {
  // The first and last entries are equal, so one device can count twice; the capitals and the
  // empty text are there to match nothing.
  const VidPidList list = {u"vid_1234&pid_5678", u"VID_ABCD&PID_0001", u"", u"vid_1234&pid_5678"};
  struct Case {
    const char* path;
    int matches;
  };
  // The path is lower-cased and the entries are not, so the first two cases both give 2. PID_56789
  // gives 0 because the whole part must be equal; a shared beginning is not enough.
  const Case cases[] = {
      {"\\\\?\\USB#VID_1234&PID_5678#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 2},
      {"\\\\?\\usb#vid_1234&pid_5678#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 2},
      // An entry written with capitals is never recognised on arrival.
      {"\\\\?\\USB#VID_ABCD&PID_0001#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0},
      {"\\\\?\\USB#VID_1234&PID_56789#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0},
      // Fewer than two "#", or nothing between them: no text, and the empty entry names nothing.
      {"\\\\?\\USB#VID_1234&PID_5678", 0},
      {"\\\\?\\USB##0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokenwatcher::ArrivalMatches(list, c.path), c.matches) << c.path;
  // The cases above see the cut-out part only through the count; this checks the text itself,
  // without the "#" on either side.
  EXPECT_EQ(tokenwatcher::GetVidPidFromDevPath(
                "\\\\?\\usb#vid_1234&pid_5678#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            "vid_1234&pid_5678");
}

TEST(DeviceMatch, APresentDeviceOfAConfiguredKind) {
  TempMachine machine;
  const VidPidList list = {u"vid_1234&pid_5678"};
  EXPECT_FALSE(tokenwatcher::IsConfiguredKeyPresent(list)) << "no device";
  // Differs from the configured kind in the last digit of the product alone, and stays plugged, so
  // the later match has to be found with a stranger present.
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5679", "A1"));
  EXPECT_FALSE(tokenwatcher::IsConfiguredKeyPresent(list)) << "another kind";
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "A2"));
  EXPECT_TRUE(tokenwatcher::IsConfiguredKeyPresent(list));
  // Both devices are still plugged here, so these two refusals come from the list and not from a
  // lack of devices.
  EXPECT_FALSE(tokenwatcher::IsConfiguredKeyPresent({})) << "nothing configured";
  EXPECT_FALSE(tokenwatcher::IsConfiguredKeyPresent({u""})) << "an empty entry names nothing";
}

// The switches as the assistant's settings page stores them: its per-user copy first.
TEST(StartSwitches, ReadFromTheUsersCopyOfTheClientSettings) {
  struct Case {
    const char* text;  // nullptr: no file
    int autostart;
    bool tokenStarts;
  };
  // With no file the number is -1, but a file without the key or section gives 0. "yes" is no
  // number and reads as 0, and "no" is not "0", so token starts stay on.
  const Case cases[] = {
      {nullptr, -1, true},
      {"[CLIENT_SECTION]\r\nAUTOSTART=1\r\nUKEYSTART=1\r\n", 1, true},
      {"[CLIENT_SECTION]\r\nAUTOSTART=0\r\nUKEYSTART=0\r\n", 0, false},
      {"[CLIENT_SECTION]\r\nAUTOSTART=2\r\n", 2, true},
      {"[CLIENT_SECTION]\r\nAUTOSTART=yes\r\nUKEYSTART=no\r\n", 0, true},
      {"[OTHER]\r\nAUTOSTART=1\r\nUKEYSTART=0\r\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    // A new machine for each case keeps one case's settings file from being found by the next.
    TempMachine machine;
    CServiceHelper helper;
    // Written where ClientCfgFile looks first. The case without a file also needs the test
    // program's own folder to hold no config\clientCfg.ini, as that is the fallback.
    if (c.text) machine.writeFile(helper.GetAppDataPath() + "/Velmoraconfig/clientCfg.ini", c.text);
    EXPECT_EQ(helper.GetClientCfgInt("AUTOSTART"), c.autostart);
    EXPECT_EQ(helper.TokenStartsOn(), c.tokenStarts);
  }
}

TEST(AutoRun, TheMachinesRunValueOfItsBitnessNamesTheProgram) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    TempMachine machine;
    platform::machine::Facts facts = platform::machine::facts();
    facts.is64Bit = is64;
    // Has to come before SetAutoRun, which picks the key from the machine facts at the time of the
    // call.
    ASSERT_TRUE(platform::machine::writeFacts(facts));
    const std::string key = is64 ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
                                 : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    using platform::reg::Root;
    // The old data differs from the program's path, so SetAutoRun must write. Had it chosen the
    // other bitness's key, "old" would still be read back below.
    ASSERT_EQ(platform::reg::writeString(Root::LocalMachine, key, "VelmoraService.exe", "old"), 0);
    CServiceHelper().SetAutoRun("VelmoraService.exe");
    std::string value;
    ASSERT_TRUE(platform::reg::readString(Root::LocalMachine, key, "VelmoraService.exe", &value));
    // The value is stored in Windows form, so it is turned back into a native path before it is
    // compared with the program folder's.
    EXPECT_EQ(platform::paths::toNative(value),
              platform::paths::join(platform::paths::programDir(), "VelmoraService.exe"));
  }
}

}  // namespace
