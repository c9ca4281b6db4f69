/*
 * Holds the string helpers to literal results: trimming and prefixes, hex, Base64 and UTF-8
 * checking. The table-driven tests run one loop over rows of input and expected answer, and mostly
 * stream the input on failure to tell the rows apart. The hex and strict Base64 decoders return a
 * flag and write through a pointer, so both are checked for the bytes of a success and for an
 * untouched output after a refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace {

TEST(Text, TrimAndPrefixes) {
  EXPECT_EQ(platform::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(platform::trim(" \r\n\t"), "");
  EXPECT_EQ(platform::trim(""), "");
  // The second argument replaces the default blanks. Here the outermost characters are newlines,
  // so trimming stops at once and the spaces behind them stay.
  EXPECT_EQ(platform::trim("\n x \n", " "), "\n x \n");  // only the blanks asked for
  EXPECT_EQ(platform::trim("  x  ", " "), "x");
  EXPECT_EQ(platform::trimRight(" x \r\n"), " x");
  EXPECT_EQ(platform::trimRight(" \t"), "");

  EXPECT_TRUE(platform::startsWith("POST /x", "POST "));
  EXPECT_TRUE(platform::startsWith("abc", ""));
  EXPECT_FALSE(platform::startsWith("ab", "abc"));
  EXPECT_FALSE(platform::startsWith("post /x", "POST"));
  EXPECT_TRUE(platform::endsWith("file.reg", ".reg"));
  EXPECT_FALSE(platform::endsWith("reg", ".reg"));
  EXPECT_TRUE(platform::startsWithNoCase("software\\Classes", "SOFTWARE\\"));
}

TEST(Text, HexBothWays) {
  // The explicit length is needed because the first byte is NUL: built from the pointer alone, the
  // string would be empty.
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ(platform::hexEncode(bytes), "00017f80abff");
  EXPECT_EQ(platform::hexEncodeUpper(bytes), "00017F80ABFF");
  EXPECT_EQ(platform::hexEncode(""), "");

  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"00017f80abff", true}, {"00017F80ABff", true}, {"", true},
               {"0", false},           {"0g", false},          {"00 1", false}};
  for (const auto& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(platform::hexDecode(c.text, &out), c.ok) << c.text;
    // hexEncode writes lower case, so the mixed-case row "00017F80ABff" is lowered before the
    // round trip is compared.
    if (c.ok)
      EXPECT_EQ(platform::hexEncode(out), platform::toLowerAscii(c.text));
    else
      EXPECT_EQ(out, "kept") << c.text;  // a failure leaves the output alone
  }
  EXPECT_EQ(platform::hexDigitValue('f'), 15);
  EXPECT_EQ(platform::hexDigitValue('G'), -1);
}

TEST(Base64, EncodesEveryTailLength) {
  // Three bytes fill four digits. One byte over, as in "foob", takes two digits and "=="; two
  // over, as in "fo", take three digits and "=".
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::base64Encode(c.bytes), c.text);
    std::string back;
    ASSERT_TRUE(platform::base64Decode(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.bytes);
    EXPECT_EQ(platform::base64DecodePrefix(c.text), c.bytes);
  }
}

TEST(Base64, StrictDecodingRefusesWhatNoEncoderWrites) {
  const struct {
    const char* text;
    bool ok;
    // Compared only when ok is set; a refused row expects the marker "kept" instead.
    const char* bytes;
  } cases[] = {
      {"Zm9v\r\nYg==", true, "foob"},                           // line breaks are skipped
      {"Zm9vYg", true, "foob"},                                 // missing padding
      {"Zm9vY", false, ""},                                     // one digit carries no byte
      {"Zg===", false, ""},           {"Zg==Zg==", false, ""},  // data after the padding
      {"Zm9v!", false, ""},           {"Zm=9", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(platform::base64Decode(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.bytes : "kept") << c.text;
  }
}

TEST(Base64, LenientDecodingStopsAtTheFirstForeignCharacter) {
  EXPECT_EQ(platform::base64DecodePrefix("Zm9vYmFy!junk"), "foobar");
  EXPECT_EQ(platform::base64DecodePrefix("Zm9vY"), "foo");  // a lone last digit is dropped
  EXPECT_EQ(platform::base64DecodePrefix("Zm9v Yg=="), "foo");
  EXPECT_EQ(platform::base64DecodePrefix("=Zm9v"), "");
}

TEST(Utf8, WellFormedOnly) {
  // The overlong, surrogate and out-of-range rows have the right number of continuation bytes, so
  // a check that only counts them would accept all four.
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"plain ascii", true},
      {"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong in three bytes
      {"\xed\xa0\x80", false},      // a surrogate written out
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe4\xb8", false},          // cut short
      {"\x80", false},              // a stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(platform::codepage::isValidUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
