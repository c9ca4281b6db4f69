/*
 * Pins the protocol's texts character by character, with stubs in place of real repairs. Sender,
 * executor and receiver are tested apart, mostly by tables whose rows are traced so that a failure
 * names its row. The executor's cases come from a table shared with another test, and their
 * expected answers hold only while the stub repair reports success.
 */
#include <gtest/gtest.h>

#include "maintenance/repair_protocol.h"
#include "repair_cases.h"

namespace mp = maintenance::protocol;
using mp::Word;

TEST(RepairProtocol, CommandTextNamesEveryItemWithItsRunIndex) {
  // Four of the seven items have a command word. The other three still take an index, which is why
  // the driver is r7.3 and the root certificate r7.5.
  const std::vector<mp::Item> items = {
      {mp::kNetonex, false, ""},         {mp::kIeSetting, true, "3"},
      {mp::kFirefox, false, ""},         {mp::kDriver, true, "VID_1234&PID_5678"},
      {mp::kTrustedSite, false, "lost"},  // no record: no command word
      {mp::kRootCert, false, ""},        {42, false, ""},
  };
  EXPECT_EQ(
      mp::commandText(7, items),
      " -netonex_index_r7.0 -ie(3)_index_r7.1 _index_r7.2 -driver(VID_1234&PID_5678)_index_r7.3"
      " _index_r7.4 -rootcert_index_r7.5 _index_r7.6 ");
  EXPECT_EQ(mp::commandText(1, {}), " ");
  // The two kinds missing from the list above go through commandWord and back through parsePart,
  // which ties the sender's spelling to the reader's table.
  for (int type : {mp::kQuenlida, mp::kLocalServer})
    EXPECT_EQ(mp::parsePart(mp::commandWord({type, false, ""}) + "_index_0").word,
              type == mp::kQuenlida ? Word::Quenlida : Word::LocalServer);
}

// Plays the executor as its callers must: the close command is looked for in all parts before the
// first one is worked on. So " -netonex_index_0 -closeApp " gives no answers, although the repair
// comes first in the text.
std::vector<std::string> Execute(const std::string& message) {
  const std::vector<std::string> parts = mp::splitMessage(message);
  std::vector<std::string> answers;
  if (mp::asksToClose(parts)) return answers;
  mp::workThrough(
      parts, [](const mp::Part&) { return true; },
      [&](const std::string& a) { answers.push_back(a); });
  return answers;
}

TEST(RepairProtocol, ExecutorReadsEveryEdgeCase) {
  for (const ExecutorCase& c : executorCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mp::asksToClose(mp::splitMessage(c.message)), c.closes);
    EXPECT_EQ(Execute(c.message), c.answers);
  }
  // A failed repair and a refused part.
  std::vector<std::string> answers, refused;
  // The stub repairs only the name "2", so the first part is answered "_no". "-ie2" is no known
  // word and goes to the refused list without an answer. The closing answer stays "_ok" after a
  // failed repair: it reports the end of the run, not its success.
  mp::workThrough(
      mp::splitMessage(" -ie(1)_index_r2.0 -ie(2)_index_r2.1 -ie2_index_r2.2 "),
      [](const mp::Part& p) { return p.name == "2"; },
      [&](const std::string& a) { answers.push_back(a); },
      [&](const std::string& p) { refused.push_back(p); });
  EXPECT_EQ(answers, (std::vector<std::string>{"r2.0_no", "r2.1_ok", "r2.over_ok"}));
  EXPECT_EQ(refused, std::vector<std::string>{"-ie2_index_r2.2"});
  EXPECT_EQ(mp::splitMessage(" -netonex_index_0 -ie(3)_index_1 "),
            (std::vector<std::string>{"", "-netonex_index_0", "-ie(3)_index_1", ""}));
  // Two blanks in a row enclose an empty part, which is kept.
  EXPECT_EQ(mp::splitMessage("a  b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(RepairProtocol, PartsAreReadStrictly) {
  struct Case {
    std::string part;
    Word word;
    std::string name, index;
    bool refused;
  };
  // The empty name in "-driver()" is well formed; turning it down is left to the list lookup. The
  // second "_index_" in "-quenlida_index_a_index_b" belongs to the index, since only the first one
  // is a mark.
  const std::vector<Case> cases = {
      {"-netonex_index_0", Word::Netonex, "", "0", false},
      {"-ie(3)_index_1", Word::Ie, "3", "1", false},
      {"-driver(VID_1234&PID_5678)_index_r2.0", Word::Driver, "VID_1234&PID_5678", "r2.0", false},
      {"-driver()_index_0", Word::Driver, "", "0", false},
      {"-ie(设置)_index_r1.2", Word::Ie, "设置", "r1.2", false},
      {"-localserver", Word::LocalServer, "", "", false},
      // A word found inside another is not taken: the trusted site keeps its own word.
      {"-trust(site-ie)_index_4", Word::Trust, "site-ie", "4", false},
      {"-quenlida_index_a_index_b", Word::Quenlida, "", "a_index_b", false},
      // Nothing of these runs.
      {"x-netonex_index_0", Word::None, "", "", true},
      {"-netonexx_index_0", Word::None, "", "", true},
      {"-NETONEX_index_0", Word::None, "", "", true},
      {"-netonex(3)_index_0", Word::None, "", "", true},  // only kinds 0 to 2 carry a name
      {"-ie(3", Word::None, "", "", true},
      {"-ie(3)x_index_1", Word::None, "", "", true},
      {"-closeApp", Word::None, "", "", true},  // on a command line
      {"/opt/suite/VelmoraCheck.exe", Word::None, "", "", true},
      // Skipped without a note.
      {"", Word::None, "", "", false},
      {"_index_2", Word::None, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    const mp::Part p = mp::parsePart(c.part);
    EXPECT_EQ(p.word, c.word);
    // Refused rows expect an empty name too. This matters for "-ie(3)x_index_1", where "3" has
    // been read before the stray "x" is found.
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.index, c.index);
    EXPECT_EQ(p.refused, c.refused);
  }
}

TEST(RepairProtocol, DriverEntriesMatchWholeAndWithoutCase) {
  EXPECT_TRUE(mp::sameVidPid("vid_1234&pid_5678", "VID_1234&PID_5678"));
  // An id that merely begins with the other must fail in both directions, so neither argument may
  // be compared as a prefix.
  EXPECT_FALSE(mp::sameVidPid("vid_1234&pid_5678", "vid_1234&pid_56789"));
  EXPECT_FALSE(mp::sameVidPid("vid_1234&pid_56789", "vid_1234&pid_5678"));
  // Equal but empty texts do not match; otherwise "-driver()" would pick a list entry that has no
  // vidpid.
  EXPECT_FALSE(mp::sameVidPid("", ""));
  EXPECT_FALSE(mp::sameVidPid("", "vid_1234&pid_5678"));
}

TEST(RepairProtocol, ReceiverTakesOnlyTheAnswersOfItsRun) {
  EXPECT_EQ(mp::splitAnswer("r7.2_ok").index, "r7.2");
  EXPECT_EQ(mp::splitAnswer("r7.2_ok").word, "ok");
  // Without a "_" the whole text serves as both halves.
  EXPECT_EQ(mp::splitAnswer("over").index, "over");
  EXPECT_EQ(mp::splitAnswer("over").word, "over");
  // Only the first "_" splits, so the word may contain more of them.
  EXPECT_EQ(mp::splitAnswer("3_no_x").word, "no_x");

  struct Case {
    std::string text;
    bool taken, over;
    std::string index;
    bool repaired;
  };
  // All rows are read as run 7. "r77.2_ok" guards against comparing the run as a prefix, and
  // "2_ok" is an index without a run, which an executor returns when the command carried one.
  const std::vector<Case> cases = {
      {"r7.2_ok", true, false, "r7.2", true},
      {"r7.2_OK", true, false, "r7.2", false},  // only "ok" counts as repaired
      {"r7.2_no", true, false, "r7.2", false},
      {"r7.over_ok", true, true, "", true},
      // A late answer of an earlier run, and the end of one, change nothing of this run.
      {"r6.2_ok", false, false, "", false},
      {"r6.over_ok", false, false, "", false},
      // Nor do answers without run, or with an empty index or word.
      {"over_ok", false, false, "", false},
      {"2_ok", false, false, "", false},
      {"_ok", false, false, "", false},
      {"r7.2_", false, false, "", false},
      {"r7._ok", false, false, "", false},
      {"r.2_ok", false, false, "", false},
      {"r77.2_ok", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = mp::answerOfRun(7, c.text);
    // A wrong verdict ends the test here, because the fields below could not be compared.
    ASSERT_EQ(a.has_value(), c.taken);
    // Refused rows have no value to look into.
    if (!a) continue;
    EXPECT_EQ(a->over, c.over);
    EXPECT_EQ(a->index, c.index);
    EXPECT_EQ(a->repaired, c.repaired);
  }
}
