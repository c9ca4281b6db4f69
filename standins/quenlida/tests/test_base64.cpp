#include "control_fixture.h"

namespace quenlida::test {

namespace {

class Base64 : public ControlTest {
 protected:
  std::string tool(const std::string& text) {
    std::string out = shell("base64 -w0 '" + scratchFile("in", text) + "'");
    return out;
  }
};

}  // namespace

TEST_F(Base64, EncodingAgreesWithTheBase64Tool) {
  const std::string texts[] = {
      "", "a", "ab", "abc", "签名 Base64 文本", std::string("\x00\xff\xfe", 3)};
  auto codec = make<IBase64X>(CLSID_Base64X);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string expected = tool(text);
    Bstr out;
    EXPECT_EQ(codec->EncodeBytes(Variant::fromBytes(text).get(), out.out()), S_OK);
    EXPECT_EQ(out.toAnsi(), expected);
    if (text.find('\0') != std::string::npos) continue;  // texts hold no zero bytes
    EXPECT_EQ(codec->EncodeString(Bstr::fromAnsi(text).get(), out.out()), S_OK);
    EXPECT_EQ(out.toAnsi(), expected);
    EXPECT_EQ(codec->EncodeUtf8String(Bstr::fromAnsi(text).get(), out.out()), S_OK);
    EXPECT_EQ(out.toAnsi(), expected);
  }
}

TEST_F(Base64, DecodingTakesWhatTheToolWritesLineBreaksIncluded) {
  const std::string text(200, 'z');
  const std::string wrapped = shell("base64 '" + scratchFile("in", text) + "'");  // 76 columns
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  auto codec = make<IBase64X>(CLSID_Base64X);
  Bstr out;
  EXPECT_EQ(codec->DecodeString(Bstr::fromAnsi(wrapped).get(), out.out()), S_OK);
  EXPECT_EQ(out.toAnsi(), text);
  EXPECT_EQ(codec->DecodeUtf8String(Bstr::fromAnsi(tool("中文")).get(), out.out()), S_OK);
  EXPECT_EQ(out.toAnsi(), "中文");
  Variant bytes;
  EXPECT_EQ(codec->DecodeToBytes(Bstr::fromAnsi("AP/+").get(), bytes.out()), S_OK);
  EXPECT_EQ(bytes.bytes(), std::string("\x00\xff\xfe", 3));
  EXPECT_EQ(codec->Base64ToHex(Bstr::fromAnsi("AP/+").get(), out.out()), S_OK);
  EXPECT_EQ(out.toAnsi(), "00fffe");
  EXPECT_EQ(codec->DecodeString(Bstr::fromAnsi("YWI").get(), out.out()), S_OK);  // no padding
  EXPECT_EQ(out.toAnsi(), "ab");
}

TEST_F(Base64, InvalidTextGivesNothingAndTheControlsCode) {
  auto codec = make<IBase64X>(CLSID_Base64X);
  for (const char* bad : {"abc$", "YQ==YQ==", "Y", "YQ===", "é"}) {
    SCOPED_TRACE(bad);
    Bstr out;
    EXPECT_EQ(codec->DecodeString(Bstr::fromAnsi(bad).get(), out.out()), S_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(code(codec), kErrInvalidBase64);
    Bstr text;
    codec->LastErrorText(text.out());
    EXPECT_FALSE(text.empty());
  }
  Bstr out;
  EXPECT_EQ(codec->DecodeString(Bstr::fromAnsi("").get(), out.out()), S_OK);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(code(codec), 0);  // empty text decodes to nothing, which is no error
}

}  // namespace quenlida::test
