#include "control_fixture.h"

namespace quenlida::test {

namespace {

class Hash : public ControlTest {};

// The first word of `openssl dgst -r`: the lower-case hexadecimal digest.
std::string opensslDigest(const std::string& alg, const std::string& file) {
  std::string out = platform::testing::runCommand("openssl dgst -" + alg + " -r '" + file + "'");
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST_F(Hash, StringAndFileGiveTheDigestsOfOpenssl) {
  struct Case {
    const char* alg;          // as set on the control
    const char* opensslName;  // as openssl dgst names it
  } cases[] = {{"", "sm3"},          {"SM3", "sm3"},        {"sha1", "sha1"}, {"SHA-1", "sha1"},
               {"SHA256", "sha256"}, {"sha-256", "sha256"}, {"MD5", "md5"}};
  const std::string texts[] = {"abc", "签名数据 with Chinese text", ""};
  for (const Case& c : cases) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(c.alg) + " / " + text);
      const std::string file = scratchFile("data.txt", text);
      const std::string expected = opensslDigest(c.opensslName, file);
      ASSERT_FALSE(expected.empty());

      auto hash = make<IHashX>(CLSID_HashX);
      if (*c.alg) {
        EXPECT_EQ(hash->HashAlg(Bstr::fromAnsi(c.alg).get()), S_OK);
      }
      Bstr fromString, fromFile;
      EXPECT_EQ(hash->HashString(Variant::fromAnsi(text).get(), fromString.out()), S_OK);
      EXPECT_EQ(fromString.toAnsi(), expected);
      EXPECT_EQ(hash->HashString(Variant::fromBytes(text).get(), fromString.out()), S_OK);
      EXPECT_EQ(fromString.toAnsi(), expected);
      EXPECT_EQ(hash->HashFile(Bstr::fromAnsi(file).get(), fromFile.out()), S_OK);
      EXPECT_EQ(fromFile.toAnsi(), expected);
      EXPECT_EQ(code(hash), 0);
    }
  }
}

TEST_F(Hash, FileIsFoundByItsWindowsPath) {
  machine_.writeFile(machine_.root() + "/drive_c/Data/Input.bin", "file content");
  const std::string expected = opensslDigest("sm3", machine_.root() + "/drive_c/Data/Input.bin");
  auto hash = make<IHashX>(CLSID_HashX);
  Bstr digest;
  EXPECT_EQ(hash->HashFile(Bstr::fromAnsi("C:\\data\\input.bin").get(), digest.out()), S_OK);
  EXPECT_EQ(digest.toAnsi(), expected);
}

TEST_F(Hash, FailuresGiveNoDigestAndTheControlsCode) {
  auto hash = make<IHashX>(CLSID_HashX);
  Bstr digest, text;
  EXPECT_EQ(hash->HashFile(Bstr::fromAnsi(machine_.scratch() + "/missing").get(), digest.out()),
            S_OK);
  EXPECT_TRUE(digest.empty());
  EXPECT_EQ(code(hash), kErrReadFile);

  EXPECT_EQ(hash->HashAlg(Bstr::fromAnsi("SHA512-NOPE").get()), S_OK);
  EXPECT_EQ(code(hash), kErrUnsupportedAlgorithm);
  EXPECT_EQ(hash->HashString(Variant::fromAnsi("abc").get(), digest.out()), S_OK);
  EXPECT_TRUE(digest.empty());  // never a digest of another algorithm than the one asked for
  EXPECT_EQ(code(hash), kErrUnsupportedAlgorithm);
  EXPECT_EQ(hash->LastErrorText(text.out()), S_OK);
  EXPECT_NE(text.toAnsi().find("SHA512-NOPE"), std::string::npos);

  EXPECT_EQ(hash->HashAlg(Bstr::fromAnsi("MD5").get()), S_OK);
  EXPECT_EQ(hash->HashString(Variant::fromInt(3).get(), digest.out()), S_OK);
  EXPECT_TRUE(digest.empty());
  EXPECT_EQ(code(hash), kErrInvalidArgument);
  // The next good call clears the error.
  EXPECT_EQ(hash->HashString(Variant::fromAnsi("abc").get(), digest.out()), S_OK);
  EXPECT_EQ(digest.toAnsi(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(code(hash), 0);
}

}  // namespace quenlida::test
