#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <sstream>

#include "platform/dialog/dialog.h"
#include "platform/testing/temp_machine.h"
#include "tokendialogs/dialogs_command.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"

namespace dialog = tokendialogs;

namespace {

const std::vector<dialog::CertificateChoice> kChoices = {{"AABBCCDD", "CN=First", "CN=CA", "SN1"},
                                                         {"11223344", "CN=Second", "CN=CA", "SN2"}};

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return dialog::runDialogsCommand(int(argv.size()), argv.data());
}

}  // namespace

TEST(TokenDialogs, CertificateChoiceTakesTheQueueThenTheStandingAnswer) {
  platform::testing::TempMachine machine;
  size_t index = 99;
  EXPECT_FALSE(dialog::chooseCertificate("t", kChoices, &index));  // nothing queued nor standing
  ASSERT_TRUE(dialog::queueAnswer("11:22:33:44"));
  ASSERT_TRUE(dialog::queueAnswer("aabb ccdd"));
  ASSERT_TRUE(platform::dialog::queueCancel());
  ASSERT_TRUE(dialog::queueAnswer("55667788"));
  EXPECT_TRUE(dialog::chooseCertificate("t", kChoices, &index));
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(dialog::chooseCertificate("t", kChoices, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(dialog::chooseCertificate("t", kChoices, &index));  // cancelled
  EXPECT_FALSE(dialog::chooseCertificate("t", kChoices, &index));  // not among the choices

  ASSERT_TRUE(dialog::setStandingCertificateChoice(dialog::StandingChoice::First));
  index = 99;
  EXPECT_TRUE(dialog::chooseCertificate("t", kChoices, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(dialog::chooseCertificate("t", {}, &index));
  ASSERT_TRUE(platform::dialog::queueCancel());  // a queued answer goes before the standing one
  EXPECT_FALSE(dialog::chooseCertificate("t", kChoices, &index));
  ASSERT_TRUE(dialog::setStandingCertificateChoice(dialog::StandingChoice::None));
  EXPECT_FALSE(dialog::chooseCertificate("t", kChoices, &index));
}

TEST(TokenDialogs, PinPromptTakesTheQueueThenTheTokensStandingPinAndLogsNoPin) {
  platform::testing::TempMachine machine;
  const dialog::PinRequest request{"PIN", "SN-1", "Token", 3};
  std::string pin = "unchanged";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(dialog::askPin(request, &pin));
  ASSERT_TRUE(dialog::queueAnswer("482916"));
  ASSERT_TRUE(platform::dialog::queueCancel());
  EXPECT_TRUE(dialog::askPin(request, &pin));
  EXPECT_EQ(pin, "482916");
  EXPECT_FALSE(dialog::askPin(request, &pin));
  ASSERT_TRUE(dialog::setStandingPin("SN-1", " 5 7 3 "));  // blanks at the ends are kept
  ASSERT_TRUE(dialog::setStandingPin("SN-2", "999999"));
  EXPECT_TRUE(dialog::askPin(request, &pin));
  EXPECT_EQ(pin, " 5 7 3 ");
  EXPECT_FALSE(dialog::askPin({"PIN", "SN-3", "", 3}, &pin));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SN-1"), std::string::npos);
  EXPECT_EQ(log.find("482916"), std::string::npos);
  EXPECT_EQ(log.find("5 7 3"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(dialog::standingAnswersFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds PINs
  EXPECT_EQ(dialog::standingPinSerials(), (std::vector<std::string>{"SN-1", "SN-2"}));
  for (auto [serial, value] : {std::pair{"", "1"},
                               {"a=b", "1"},
                               {"[x]", "1"},
                               {"SN", ""},
                               {"SN", "1\n2"},
                               {"SN", "q\"uote"}})
    EXPECT_FALSE(dialog::setStandingPin(serial, value)) << serial << " " << value;
  EXPECT_TRUE(dialog::clearStandingAnswers());
  EXPECT_FALSE(dialog::standingPin("SN-1", &pin));
}

TEST(TokenDialogs, CommandSetsTheStandingAnswers) {
  platform::testing::TempMachine machine;
  EXPECT_EQ(run({"standing", "certificate", "first"}), 0);
  EXPECT_EQ(dialog::standingCertificateChoice(), dialog::StandingChoice::First);
  EXPECT_EQ(run({"standing", "pin", "VT-RSA-0001", "123456"}), 0);
  {
    std::istringstream in("654321\n");
    std::streambuf* old = std::cin.rdbuf(in.rdbuf());
    EXPECT_EQ(run({"standing", "pin", "VT-SM2-0001"}), 0);  // PIN from standard input
    std::cin.rdbuf(old);
  }
  std::string pin;
  EXPECT_TRUE(dialog::standingPin("VT-RSA-0001", &pin));
  EXPECT_EQ(pin, "123456");
  EXPECT_TRUE(dialog::standingPin("VT-SM2-0001", &pin));
  EXPECT_EQ(pin, "654321");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run({"standing", "show"}), 0);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "certificate\tfirst\npin\tVT-RSA-0001\npin\tVT-SM2-0001\n");
  EXPECT_EQ(run({"standing", "certificate", "second"}), 2);
  EXPECT_EQ(run({"standing"}), 2);
  EXPECT_EQ(run({"queue", "x"}), 2);
  EXPECT_EQ(run({"standing", "pin", "bad=serial", "1"}), 1);
  EXPECT_EQ(run({"standing", "clear"}), 0);
  EXPECT_EQ(dialog::standingCertificateChoice(), dialog::StandingChoice::None);
  EXPECT_FALSE(dialog::standingPin("VT-RSA-0001", &pin));
}
