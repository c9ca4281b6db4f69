#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "interfaces.h"
#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/machine.h"
#include "platform/testing/temp_machine.h"

namespace labelprint::test {

namespace {

using namespace platform::com;
namespace fs = std::filesystem;

class LabelPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    platform::testing::runCommand(
        std::string("'") + VELMORA_STANDINS_DIR + "/regsvr32.exe' /s '" + LABELPRINT_DLL + "'",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_LabelPrintX, nullptr, CLSCTX_ALL, ILabelPrintX::kIid,
                               printer_.putVoid()),
              S_OK);
  }
  void TearDown() override {
    printer_ = nullptr;
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  std::string spool() const { return machine_.root() + "/spool/labels"; }
  // The label files, in the order they were printed.
  std::vector<std::string> labels() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(spool(), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void answer(const std::string& value) {
    machine_.writeFile(machine_.root() + "/labelprint.ini", "[printer]\nanswer=" + value + "\n");
  }

  platform::testing::TempMachine machine_;
  ComPtr<ILabelPrintX> printer_;
};

}  // namespace

TEST_F(LabelPrint, EachLabelIsOneSpoolFileOfTheExactText) {
  const std::string styled = "{\n   \"a\" : \"中文\",\n   \"b\" : 1\n}\n";
  const struct {
    bool password;
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {false, platform::codepage::utf8ToUtf16(styled), styled},
      {false, u"", ""},
      {false, platform::codepage::utf8ToUtf16("null\n"), "null\n"},
      {true, platform::codepage::utf8ToUtf16("密码: 135790\r\n"), "密码: 135790\r\n"},
      // Characters beyond the first plane and a zero inside the text arrive as they were sent.
      {false, std::u16string(u"\U0001F600 a") + char16_t(0) + u"b",
       std::string("\xF0\x9F\x98\x80 a\0b", 8)},
  };
  for (const auto& c : cases) {
    Bstr label(c.text);
    const size_t before = labels().size();
    EXPECT_EQ(c.password ? printer_->PrintPwdLabel(label.get()) : printer_->PrintLabel(label.get()),
              S_OK);
    const std::vector<std::string> now = labels();
    ASSERT_EQ(now.size(), before + 1);
    const std::string& file = now.back();  // the names sort in the order of printing
    const std::string suffix = c.password ? "-pwdlabel.txt" : "-label.txt";
    ASSERT_GT(file.size(), suffix.size());
    EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix) << file;
    EXPECT_EQ(platform::testing::TempMachine::readFile(spool() + "/" + file), c.utf8) << file;
    struct stat st {};
    ASSERT_EQ(::stat((spool() + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(spool().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A null BSTR is the empty text.
  EXPECT_EQ(printer_->PrintLabel(nullptr), S_OK);
  // The other slots keep their places and are not served.
  EXPECT_EQ(printer_->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(printer_->Reserved2(), E_NOTIMPL);
  EXPECT_EQ(printer_->Reserved4(), E_NOTIMPL);
}

TEST_F(LabelPrint, TheSettingNamesTheAnswerAndOnlySOkPrints) {
  const struct {
    const char* value;
    HRESULT expected;
  } cases[] = {{"S_OK", S_OK},
               {"s_false", S_FALSE},
               {"1", S_FALSE},
               {"E_FAIL", E_FAIL},
               {"0x80004005", E_FAIL},
               {"0x8007000E", HRESULT(0x8007000Eu)},
               {"-2147024809", HRESULT(0x80070057u)},
               {"7", HRESULT(7)},
               {"printer on fire", E_FAIL},
               {"0x", E_FAIL},
               {"99999999999", E_FAIL}};
  Bstr label(u"x");
  for (const auto& c : cases) {
    answer(c.value);
    const size_t before = labels().size();
    EXPECT_EQ(printer_->PrintLabel(label.get()), c.expected) << c.value;
    EXPECT_EQ(printer_->PrintPwdLabel(label.get()), c.expected) << c.value;
    EXPECT_EQ(labels().size(), before + (c.expected == S_OK ? 2 : 0)) << c.value;
  }
  fs::remove(machine_.root() + "/labelprint.ini");
  EXPECT_EQ(printer_->PrintLabel(label.get()), S_OK);
}

TEST_F(LabelPrint, ALabelThatCannotBeSpooledIsAFailure) {
  fs::create_directories(machine_.root() + "/spool");
  machine_.writeFile(spool(), "a file where the folder should be");
  EXPECT_EQ(printer_->PrintLabel(Bstr(u"x").get()), E_FAIL);
}

}  // namespace labelprint::test
