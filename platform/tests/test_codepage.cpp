#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/codepage.h"

namespace cp = platform::codepage;

namespace {

// Sets the ANSI code page for one test, as a Chinese Windows would have it.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* name) {
    setenv("VELMORA_ANSI_CODEPAGE", name, 1);
    cp::rereadAnsiCodePage();
  }
  ~AnsiCodePage() {
    unsetenv("VELMORA_ANSI_CODEPAGE");
    cp::rereadAnsiCodePage();
  }
};

const std::string kChinese = "\xe4\xb8\xad\xe6\x96\x87";  // 中文 in UTF-8
const std::string kChineseGbk = "\xd6\xd0\xce\xc4";       // 中文 in GBK

}  // namespace

TEST(CodePage, Utf8SystemPassesTextUnchanged) {
  unsetenv("VELMORA_ANSI_CODEPAGE");
  setenv("LC_ALL", "C.UTF-8", 1);
  cp::rereadAnsiCodePage();
  EXPECT_EQ(cp::ansiCodePage(), "UTF-8");
  EXPECT_EQ(cp::utf8ToAnsi("abc " + kChinese), "abc " + kChinese);
  EXPECT_EQ(cp::ansiToUtf8(kChinese), kChinese);
  // Malformed bytes are replaced, not passed through into a UTF-8 answer.
  const std::string kRepl = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff"
       "b",
       "a" + kRepl + "b"},
      {"\xc0\xaf", kRepl + kRepl},                          // overlong "/"
      {"\xed\xa0\x80", kRepl + kRepl + kRepl},              // a surrogate written out
      {"\xe4\xb8", kRepl + kRepl},                          // cut short at the end
      {"\xf4\x90\x80\x80", kRepl + kRepl + kRepl + kRepl},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},             // four bytes, valid
  };
  for (const auto& c : cases) EXPECT_EQ(cp::ansiToUtf8(c.in), c.out) << c.in;
  // The UTF-16 road gives the same as iconv does.
  for (const auto& c : cases) {
    EXPECT_EQ(cp::utf16ToUtf8(cp::utf8ToUtf16(c.in)), c.out) << c.in;
    EXPECT_EQ(cp::convert(c.in, "UTF-8", "UTF-8"), c.out) << c.in;
  }
}

TEST(CodePage, GbkSystemConvertsBothWays) {
  AnsiCodePage gbk("GBK");
  EXPECT_EQ(cp::utf8ToAnsi(kChinese), kChineseGbk);
  EXPECT_EQ(cp::ansiToUtf8(kChineseGbk), kChinese);
  // A character GBK lacks becomes the default character.
  EXPECT_EQ(cp::utf8ToAnsi("a\xf0\x9f\x98\x80"
                           "b"),
            "a?b");
}

TEST(CodePage, Utf16RoundTrips) {
  const std::string text = "A" + kChinese + "\xf0\x9f\x98\x80";  // with a surrogate pair
  std::u16string wide = cp::utf8ToUtf16(text);
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(wide[1], u'\u4e2d');
  EXPECT_EQ(cp::utf16ToUtf8(wide), text);
  EXPECT_TRUE(cp::utf8ToUtf16("").empty());
  // Runs of ASCII between other characters, and a lone surrogate after one.
  EXPECT_EQ(cp::utf8ToUtf16("ab" + kChinese + "cd"), u"ab\u4e2d\u6587cd");
  EXPECT_EQ(cp::utf16ToUtf8(u"ab\u4e2d\u6587cd"), "ab" + kChinese + "cd");
  EXPECT_EQ(cp::utf16ToUtf8(std::u16string(u"xy") + char16_t(0xD800) + u"z"), "xy\xef\xbf\xbdz");
  bool ok = true;
  cp::convert("x", "NO-SUCH-CHARSET", "UTF-8", &ok);
  EXPECT_FALSE(ok);
}
