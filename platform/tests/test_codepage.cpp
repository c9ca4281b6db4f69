#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/codepage.h"

namespace cp = platform::codepage;

namespace {

// Sets the ANSI code page for one test, as a Chinese Windows would have it.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* name) { setenv("VELMORA_ANSI_CODEPAGE", name, 1); }
  ~AnsiCodePage() { unsetenv("VELMORA_ANSI_CODEPAGE"); }
};

const std::string kChinese = "\xe4\xb8\xad\xe6\x96\x87";  // 中文 in UTF-8
const std::string kChineseGbk = "\xd6\xd0\xce\xc4";       // 中文 in GBK

}  // namespace

TEST(CodePage, Utf8SystemPassesTextUnchanged) {
  unsetenv("VELMORA_ANSI_CODEPAGE");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(cp::ansiCodePage(), "UTF-8");
  EXPECT_EQ(cp::utf8ToAnsi("abc " + kChinese), "abc " + kChinese);
  EXPECT_EQ(cp::ansiToUtf8(kChinese), kChinese);
  // A malformed byte is replaced, not passed through into a UTF-8 answer.
  EXPECT_EQ(cp::ansiToUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
}

TEST(CodePage, GbkSystemConvertsBothWays) {
  AnsiCodePage gbk("GBK");
  EXPECT_EQ(cp::utf8ToAnsi(kChinese), kChineseGbk);
  EXPECT_EQ(cp::ansiToUtf8(kChineseGbk), kChinese);
  // A character GBK lacks becomes the default character.
  EXPECT_EQ(cp::utf8ToAnsi("a\xf0\x9f\x98\x80" "b"), "a?b");
}

TEST(CodePage, Utf16RoundTrips) {
  const std::string text = "A" + kChinese + "\xf0\x9f\x98\x80";  // with a surrogate pair
  std::u16string wide = cp::utf8ToUtf16(text);
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(wide[1], u'\u4e2d');
  EXPECT_EQ(cp::utf16ToUtf8(wide), text);
  EXPECT_TRUE(cp::utf8ToUtf16("").empty());
  bool ok = true;
  cp::convert("x", "NO-SUCH-CHARSET", "UTF-8", &ok);
  EXPECT_FALSE(ok);
}
