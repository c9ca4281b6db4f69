#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "control_fixture.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "sym_crypt_object.h"

namespace quenlida::test {

namespace {

class Cipher : public ControlTest {
 protected:
  ComPtr<ISymCryptX> cipher(const std::string& alg, const std::string& key, const std::string& iv) {
    auto c = make<ISymCryptX>(CLSID_SymCryptX);
    if (!alg.empty()) {
      EXPECT_EQ(c->SymAlg(Bstr::fromAnsi(alg).get()), S_OK);
    }
    EXPECT_EQ(c->SymKey(Variant::fromAnsi(key).get()), S_OK);
    EXPECT_EQ(c->SymIv(Variant::fromAnsi(iv).get()), S_OK);
    return c;
  }
  std::string opensslEnc(const std::string& name, const std::string& key, const std::string& iv,
                         const std::string& in, const std::string& out) {
    shell("openssl enc -" + name + " -K " + key + (iv.empty() ? "" : " -iv " + iv) + " -in '" + in +
          "' -out '" + out + "'");
    return platform::testing::TempMachine::readFile(out);
  }
};

struct Case {
  const char* alg;
  const char* opensslName;
  const char* key;
  const char* iv;
};
const Case kCases[] = {
    {"", "sm4-cbc", "0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f"},
    {"SM4", "sm4-cbc", "0123456789ABCDEFFEDCBA9876543210", "00112233445566778899aabbccddeeff"},
    {"sm4", "sm4-ecb", "0123456789abcdeffedcba9876543210", ""},
    {"SM4-ECB", "sm4-ecb", "00000000000000000000000000000001", ""},
    {"AES", "aes-128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f"},
    {"aes-cbc", "aes-192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "0f0e0d0c0b0a09080706050403020100"},
    {"AES", "aes-256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f"},
    {"AES-ECB", "aes-128-ecb", "2b7e151628aed2a6abf7158809cf4f3c", ""},
    {"3DES", "des-ede3-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123",
     "1234567890abcdef"},
    {"3des-ecb", "des-ede3-ecb", "0123456789abcdef23456789abcdef01456789abcdef0123", ""},
};

}  // namespace

TEST_F(Cipher, DataEncryptsAsOpensslEncAndDecryptsBack) {
  const std::string texts[] = {"加密的中文文本 and ASCII", "exactly 16 bytes", "x"};
  for (const Case& c : kCases) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(c.alg) + " as " + c.opensslName + ": " + text);
      const std::string expected = opensslEnc(
          c.opensslName, c.key, c.iv, scratchFile("plain", text), machine_.scratch() + "/enc");
      ASSERT_FALSE(expected.empty());
      auto sym = cipher(c.alg, c.key, c.iv);
      Variant encrypted, decrypted;
      ASSERT_EQ(sym->EncryptData(Variant::fromAnsi(text).get(), encrypted.out()), S_OK);
      EXPECT_EQ(code(sym), 0);
      EXPECT_EQ(encrypted.type(), VT_ARRAY | VT_UI1);
      EXPECT_EQ(encrypted.bytes(), expected);
      ASSERT_EQ(sym->DecryptData(encrypted.get(), decrypted.out()), S_OK);
      EXPECT_EQ(decrypted.bytes(), text);
    }
  }
}

TEST_F(Cipher, KeyAsBytesWorksLikeItsHexText) {
  const std::string hexKey = "0123456789abcdeffedcba9876543210";
  std::string rawKey;
  ASSERT_TRUE(platform::hexDecode(hexKey, &rawKey));
  auto byText = cipher("SM4", hexKey, "");
  auto byBytes = make<ISymCryptX>(CLSID_SymCryptX);
  EXPECT_EQ(byBytes->SymAlg(Bstr::fromAnsi("SM4").get()), S_OK);
  EXPECT_EQ(byBytes->SymKey(Variant::fromBytes(rawKey).get()), S_OK);
  Variant a, b;
  ASSERT_EQ(byText->EncryptData(Variant::fromAnsi("data").get(), a.out()), S_OK);
  ASSERT_EQ(byBytes->EncryptData(Variant::fromAnsi("data").get(), b.out()), S_OK);
  EXPECT_FALSE(a.bytes().empty());
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST_F(Cipher, FilesOfTenMebibytesMatchOpensslAndComeBack) {
  std::string content(10 * 1024 * 1024 + 5, '\0');
  std::mt19937 random(7);
  for (char& ch : content) ch = char(random());
  const std::string plain = scratchFile("big.bin", content);
  const std::string encrypted = machine_.scratch() + "/big.enc";
  const std::string decrypted = machine_.scratch() + "/big.dec";
  for (const Case& c : {kCases[1], kCases[6], kCases[8]}) {
    SCOPED_TRACE(c.opensslName);
    const std::string expected =
        opensslEnc(c.opensslName, c.key, c.iv, plain, machine_.scratch() + "/big.openssl");
    auto sym = cipher(c.alg, c.key, c.iv);
    int32_t r = -1;
    ASSERT_EQ(sym->EncryptFile(Bstr::fromAnsi(plain).get(), Bstr::fromAnsi(encrypted).get(), &r),
              S_OK);
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(platform::testing::TempMachine::readFile(encrypted) == expected);
    ASSERT_EQ(
        sym->DecryptFile(Bstr::fromAnsi(encrypted).get(), Bstr::fromAnsi(decrypted).get(), &r),
        S_OK);
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(platform::testing::TempMachine::readFile(decrypted) == content);
  }
}

TEST_F(Cipher, BadSettingsAreRefusedWithTheControlsCodes) {
  struct Bad {
    const char* alg;
    const char* key;
    const char* iv;
    int32_t code;
  } cases[] = {
      {"RC4", "0123456789abcdeffedcba9876543210", "", kErrUnsupportedAlgorithm},
      {"SM4", "", "", kErrInvalidKey},
      {"SM4", "0123456789abcdef", "", kErrInvalidKey},                     // 8 bytes
      {"SM4", "0123456789abcdeffedcba987654321g", "", kErrInvalidKey},     // not hexadecimal
      {"3DES", "0123456789abcdeffedcba9876543210", "", kErrInvalidKey},    // 16 bytes
      {"SM4", "0123456789abcdeffedcba9876543210", "0011", kErrInvalidIv},  // short IV
      {"SM4-CBC", "0123456789abcdeffedcba9876543210", "", kErrInvalidIv},  // CBC needs an IV
      {"AES-ECB", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       kErrInvalidIv},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(std::string(b.alg) + " key " + b.key + " iv " + b.iv);
    auto sym = cipher(b.alg, b.key, b.iv);
    Variant out;
    ASSERT_EQ(sym->EncryptData(Variant::fromAnsi("data").get(), out.out()), S_OK);
    EXPECT_TRUE(out.bytes().empty());
    EXPECT_EQ(code(sym), b.code);
    int32_t r = 0;
    const std::string dst = machine_.scratch() + "/never";
    ASSERT_EQ(sym->EncryptFile(Bstr::fromAnsi(scratchFile("src", "data")).get(),
                               Bstr::fromAnsi(dst).get(), &r),
              S_OK);
    EXPECT_NE(r, 0);
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
}

TEST_F(Cipher, WrongKeyOrDamagedDataFailsToDecryptAndLeavesNoFile) {
  const Case& c = kCases[1];
  auto sym = cipher(c.alg, c.key, c.iv);
  Variant encrypted, decrypted;
  ASSERT_EQ(sym->EncryptData(Variant::fromAnsi("some secret text").get(), encrypted.out()), S_OK);
  auto wrong = cipher(c.alg, "ffffffffffffffffffffffffffffffff", c.iv);
  ASSERT_EQ(wrong->DecryptData(encrypted.get(), decrypted.out()), S_OK);
  EXPECT_TRUE(decrypted.bytes().empty());
  EXPECT_EQ(code(wrong), kErrDecrypt);

  const std::string damaged = scratchFile("damaged", std::string(15, 'x'));  // not whole blocks
  const std::string dst = machine_.scratch() + "/out";
  int32_t r = 0;
  ASSERT_EQ(sym->DecryptFile(Bstr::fromAnsi(damaged).get(), Bstr::fromAnsi(dst).get(), &r), S_OK);
  EXPECT_EQ(r, kErrDecrypt);
  EXPECT_EQ(code(sym), kErrDecrypt);
  EXPECT_FALSE(std::filesystem::exists(dst));
  EXPECT_FALSE(std::filesystem::exists(dst + ".part"));

  ASSERT_EQ(sym->DecryptFile(Bstr::fromAnsi(machine_.scratch() + "/none").get(),
                             Bstr::fromAnsi(dst).get(), &r),
            S_OK);
  EXPECT_EQ(r, kErrReadFile);
}

TEST_F(Cipher, FileOperationsTouchNoOtherFileBesideTheDestination) {
  const Case& c = kCases[1];
  auto sym = cipher(c.alg, c.key, c.iv);
  const std::string dir = machine_.scratch() + "/folder";
  std::filesystem::create_directories(dir);
  const std::string src = scratchFile("folder/plain.txt", "the plain text of the file");
  const std::string enc = dir + "/plain.enc", back = dir + "/plain.out";
  // Files of the user that happen to bear the names a temporary file could take.
  for (const std::string& f : {enc + ".part", back + ".part"})
    scratchFile(f.substr(machine_.scratch().size() + 1), "the user's own file");
  const std::string damaged = scratchFile("folder/damaged", std::string(15, 'x'));

  struct {
    bool encrypting;
    std::string from, to;
    int32_t result;
  } calls[] = {
      {true, src, enc, 0},
      {false, enc, back, 0},
      {false, damaged, back + ".2", kErrDecrypt},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.to);
    int32_t r = -1;
    const Bstr from = Bstr::fromAnsi(call.from), to = Bstr::fromAnsi(call.to);
    ASSERT_EQ(call.encrypting ? sym->EncryptFile(from.get(), to.get(), &r)
                              : sym->DecryptFile(from.get(), to.get(), &r),
              S_OK);
    EXPECT_EQ(r, call.result);
  }
  EXPECT_EQ(platform::testing::TempMachine::readFile(back), "the plain text of the file");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"damaged", "plain.enc", "plain.enc.part", "plain.out",
                                             "plain.out.part", "plain.txt"}));
  for (const std::string& f : {enc + ".part", back + ".part"})
    EXPECT_EQ(platform::testing::TempMachine::readFile(f), "the user's own file");
  // What was decrypted is for its owner's eyes only.
  EXPECT_EQ(std::filesystem::status(back).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Cipher, RandomBytesHaveTheAskedLengthWithinBounds) {
  auto sym = make<ISymCryptX>(CLSID_SymCryptX);
  for (int32_t length : {1, 16, 1000, kMaxRandomBytes}) {
    Variant bytes;
    ASSERT_EQ(sym->RandomBytes(length, bytes.out()), S_OK);
    EXPECT_EQ(bytes.bytes().size(), size_t(length));
    EXPECT_EQ(code(sym), 0);
  }
  Variant a, b;
  sym->RandomBytes(32, a.out());
  sym->RandomBytes(32, b.out());
  EXPECT_NE(a.bytes(), b.bytes());
  for (int32_t length : {0, -1, -2147483647 - 1, kMaxRandomBytes + 1, 2147483647}) {
    Variant bytes;
    ASSERT_EQ(sym->RandomBytes(length, bytes.out()), S_OK);
    EXPECT_TRUE(bytes.isEmpty()) << length;
    EXPECT_EQ(code(sym), kErrRandomLength) << length;
  }
}

}  // namespace quenlida::test
