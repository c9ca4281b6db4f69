// The SM4 file cipher and its key conversion, checked against `openssl enc -sm4-cbc`.
#include <filesystem>

#include "control_fixture.h"

namespace netonex::test {
namespace {

using Cipher = ControlTest;

constexpr char kIv[] = "5829173648291736";

struct Sm4 {
  ComPtr<INetonexCipher> cipher;
  ComPtr<INetonexConvert> convert;
};

Sm4 Make() {
  Sm4 s;
  auto m = ControlTest::main();
  EXPECT_EQ(m->Cipher(s.cipher.put()), S_OK);
  EXPECT_EQ(m->Convert(s.convert.put()), S_OK);
  EXPECT_EQ(s.cipher->put_Iv(Variant::fromAnsi(kIv).get()), S_OK);
  return s;
}

std::string KeyText(const Sm4& s) {
  Variant key;
  EXPECT_EQ(s.cipher->get_Key(key.out()), S_OK);
  Bstr text;
  EXPECT_EQ(s.convert->KeyToText(key.get(), text.out()), S_OK);
  return text.toAnsi();
}

void PutKeyText(const Sm4& s, const std::string& text) {
  Variant key;
  ASSERT_EQ(s.convert->TextToKey(Bstr::fromAnsi(text).get(), key.out()), S_OK);
  ASSERT_EQ(s.cipher->put_Key(key.get()), S_OK);
}

int32_t Crypt(const Sm4& s, bool encrypting, const std::string& src, const std::string& dst) {
  int32_t r = -1;
  const Bstr from = Bstr::fromAnsi(src), to = Bstr::fromAnsi(dst);
  EXPECT_EQ(encrypting ? s.cipher->EncryptFile(from.get(), to.get(), &r)
                       : s.cipher->DecryptFile(from.get(), to.get(), &r),
            S_OK);
  return r;
}

std::string IvHex() { return platform::hexEncode(kIv); }

TEST_F(Cipher, EncryptionMakesAFreshKeyAndTheBytesOfOpensslEnc) {
  for (size_t size : {size_t(0), size_t(15), size_t(16), size_t(300001)}) {
    SCOPED_TRACE(size);
    const std::string src = scratchPath("plain.bin"), dst = scratchPath("plain.sm4");
    Shell("head -c " + std::to_string(size) + " /dev/urandom > " + Quoted(src));
    Sm4 s = Make();
    ASSERT_EQ(Crypt(s, true, src, dst), 0) << errorText(s.cipher);
    const std::string key = KeyText(s);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(Shell("openssl enc -sm4-cbc -K " + key + " -iv " + IvHex() + " -in " + Quoted(src) +
                    " | cmp - " + Quoted(dst) + " && echo same"),
              "same");
    Sm4 again = Make();
    ASSERT_EQ(Crypt(again, true, src, scratchPath("again.sm4")), 0);
    EXPECT_NE(KeyText(again), key);
  }
}

TEST_F(Cipher, DecryptionTakesTheKeyTextAndReadsWhatOpensslMade) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string src = scratchFile("plain.txt", "国密 SM4 file content\n");
  const std::string enc = scratchPath("by-openssl.sm4"), out = scratchPath("out.txt");
  Shell("openssl enc -sm4-cbc -K " + key + " -iv " + IvHex() + " -in " + Quoted(src) + " -out " +
        Quoted(enc));
  Sm4 s = Make();
  PutKeyText(s, key);
  ASSERT_EQ(Crypt(s, false, enc, out), 0) << errorText(s.cipher);
  EXPECT_EQ(readFile(out), readFile(src));
  EXPECT_EQ(KeyText(s), key);
}

TEST_F(Cipher, FailuresLeaveNoDestination) {
  const std::string src = scratchFile("plain.txt", "content");
  const std::string enc = scratchPath("plain.sm4"), dst = scratchPath("never.txt");
  // Fixed keys: a wrong key's padding check then fails the same way at every run.
  Sm4 made = Make();
  PutKeyText(made, "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(Crypt(made, true, src, enc), 0);

  Sm4 wrongKey = Make();
  PutKeyText(wrongKey, "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(Crypt(wrongKey, false, enc, dst), kErrDecrypt);
  EXPECT_EQ(code(wrongKey.cipher), kErrDecrypt);

  Sm4 noKey = Make();
  EXPECT_EQ(Crypt(noKey, false, enc, dst), kErrInvalidKey);

  Sm4 missing = Make();
  EXPECT_EQ(Crypt(missing, true, scratchPath("missing"), dst), kErrReadFile);

  ComPtr<INetonexCipher> noIv;
  ASSERT_EQ(main()->Cipher(noIv.put()), S_OK);
  int32_t r = -1;
  ASSERT_EQ(noIv->EncryptFile(Bstr::fromAnsi(src).get(), Bstr::fromAnsi(dst).get(), &r), S_OK);
  EXPECT_EQ(r, kErrInvalidIv);
  EXPECT_FALSE(std::filesystem::exists(dst));
}

TEST_F(Cipher, KeysAndIvsOfTheWrongSizeAreRefused) {
  Sm4 s = Make();
  ASSERT_EQ(s.cipher->put_Iv(Variant::fromAnsi("short").get()), S_OK);
  EXPECT_EQ(code(s.cipher), kErrInvalidIv);
  ASSERT_EQ(s.cipher->put_Key(Variant::fromBytes(std::string(15, 'k')).get()), S_OK);
  EXPECT_EQ(code(s.cipher), kErrInvalidKey);
  ASSERT_EQ(s.cipher->put_Key(Variant::fromAnsi("not hex").get()), S_OK);
  EXPECT_EQ(code(s.cipher), kErrInvalidKey);
  Variant none;
  ASSERT_EQ(s.convert->TextToKey(Bstr::fromAnsi("xyz").get(), none.out()), S_OK);
  EXPECT_TRUE(none.isEmpty());
}

}  // namespace
}  // namespace netonex::test
