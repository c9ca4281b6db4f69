// The adapter against the real stand-in control, registered by regsvr32.exe in a machine of the
// test's own; results are compared with what the command-line tools make of the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "controls/quenlida_new.h"
#include "platform/com/runtime.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "support/base64.h"

namespace {

using platform::testing::runCommand;
using platform::testing::TempMachine;

using platform::testing::Hex;
using platform::testing::Quoted;
using platform::testing::Shell;
class ControlEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(regsvr32("/s"), 0);
    ASSERT_EQ(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED),
              platform::com::S_OK);
  }
  void TearDown() override {
    platform::com::CoFreeUnusedLibraries();
    platform::com::CoUninitialize();
  }
  static int regsvr32(const std::string& options) {
    int status = -1;
    runCommand(Quoted(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe") + " " + options + " " +
                   Quoted(QUENLIDA_DLL),
               &status);
    return status;
  }
  std::string file(const std::string& name, const std::string& content) {
    return machine_.writeFile(machine_.scratch() + "/" + name, content);
  }

  TempMachine machine_;
  CQuenlidaNew adapter_;
};

const char* const kTexts[] = {"中文abc", "a", "签名的数据 with ASCII and\nline breaks"};

}  // namespace

TEST_F(ControlEndToEnd, Base64AgreesWithTheBase64ToolWithAndWithoutTheControl) {
  for (bool registered : {true, false}) {
    if (!registered) {
      ASSERT_EQ(regsvr32("/s /u"), 0);
    }
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(registered ? "control: " : "agent's codec: ") + text);
      const std::string expected = Shell("base64 -w0 " + Quoted(file("text", text)));
      std::string encoded, utf8Encoded, decoded, utf8Decoded, errText;
      EXPECT_EQ(adapter_.Base64EncodeString(text, encoded, errText), 0);
      EXPECT_EQ(adapter_.Base64EncodeUtf8String(text, utf8Encoded, errText), 0);
      EXPECT_EQ(encoded, expected);
      EXPECT_EQ(utf8Encoded, expected);  // the ANSI code page is UTF-8 here
      EXPECT_EQ(adapter_.Base64DecodeString(expected, decoded, errText), 0);
      EXPECT_EQ(adapter_.Base64DecodeUtf8String(expected, utf8Decoded, errText), 0);
      EXPECT_EQ(decoded, text);
      EXPECT_EQ(utf8Decoded, text);
    }
  }
}

TEST_F(ControlEndToEnd, HashesAgreeWithOpensslDgst) {
  const struct {
    const char* alg;
    const char* dgst;
  } algs[] = {{"SM3", "sm3"}, {"SHA1", "sha1"}, {"SHA256", "sha256"}, {"MD5", "md5"}, {"", "sm3"}};
  for (const auto& a : algs) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(a.alg) + ": " + text);
      const std::string path = file("data", text);
      const std::string expected = Shell("openssl dgst -" + std::string(a.dgst) + " -r " +
                                         Quoted(path) + " | cut -d' ' -f1");
      std::string hash, fileHash, errText;
      EXPECT_EQ(adapter_.HashString(text, a.alg, hash, errText), 0) << errText;
      EXPECT_EQ(adapter_.HashFile(path, a.alg, fileHash, errText), 0) << errText;
      EXPECT_EQ(hash, expected);
      EXPECT_EQ(fileHash, expected);
    }
  }
  std::string hash, errText;
  EXPECT_NE(adapter_.HashString("x", "NOSUCH", hash, errText), 0);
  EXPECT_FALSE(errText.empty());
  errText.clear();
  EXPECT_NE(adapter_.HashFile(machine_.scratch() + "/missing", "", hash, errText), 0);
  EXPECT_FALSE(errText.empty());
}

TEST_F(ControlEndToEnd, TextCipherMatchesOpensslEncAndRoundTrips) {
  const struct {
    const char* alg;
    const char* enc;
    const char* key;
    const char* iv;
  } cases[] = {
      {"SM4", "sm4-cbc", "0123456789abcdeffedcba9876543210", "000102030405060708090a0b0c0d0e0f"},
      {"AES", "aes-256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f"},
      {"3DES", "des-ede3-ecb", "0123456789abcdef23456789abcdef01456789abcdef0123", ""},
  };
  for (const auto& c : cases) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(c.alg) + ": " + text);
      const std::string expected = Shell("openssl enc -" + std::string(c.enc) + " -K " + c.key +
                                         (*c.iv ? std::string(" -iv ") + c.iv : std::string()) +
                                         " -in " + Quoted(file("plain", text)) + " | base64 -w0");
      std::string encrypted, decrypted, errText;
      ASSERT_EQ(adapter_.EncryptBytes(text, c.alg, c.key, c.iv, encrypted, errText), 0) << errText;
      EXPECT_EQ(encrypted, expected);
      ASSERT_EQ(adapter_.DecryptBytes(encrypted, c.alg, c.key, c.iv, decrypted, errText), 0)
          << errText;
      EXPECT_EQ(decrypted, text);
    }
  }
}

TEST_F(ControlEndToEnd, AWrongKeyIsAFailureWithTheControlsExplanation) {
  const std::string key = "0123456789abcdeffedcba9876543210",
                    iv = "000102030405060708090a0b0c0d0e0f";
  std::string encrypted, decrypted = "before", errText;
  ASSERT_EQ(adapter_.EncryptBytes("secret text", "SM4", key, iv, encrypted, errText), 0);
  const int code = adapter_.DecryptBytes(encrypted, "SM4", "ffffffffffffffffffffffffffffffff", iv,
                                         decrypted, errText);
  EXPECT_NE(code, 0);
  EXPECT_FALSE(errText.empty());
  EXPECT_EQ(decrypted, "before");
}

TEST_F(ControlEndToEnd, FileCipherMatchesOpensslEncAndRoundTrips) {
  const std::string key = "2b7e151628aed2a6abf7158809cf4f3c",
                    iv = "000102030405060708090a0b0c0d0e0f";
  const std::string src = machine_.scratch() + "/big.bin";
  Shell("head -c 3000001 /dev/urandom > " + Quoted(src));
  const std::string enc = machine_.scratch() + "/big.enc", back = machine_.scratch() + "/big.out";
  std::string errText;
  ASSERT_EQ(adapter_.EncryptFileA(src, enc, "AES", key, iv, errText), 0) << errText;
  ASSERT_EQ(adapter_.DecryptFileA(enc, back, "AES", key, iv, errText), 0) << errText;
  EXPECT_EQ(Shell("openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -in " + Quoted(src) +
                  " | cmp - " + Quoted(enc) + " && echo same"),
            "same");
  EXPECT_EQ(Shell("cmp " + Quoted(src) + " " + Quoted(back) + " && echo same"), "same");

  errText.clear();
  EXPECT_NE(adapter_.DecryptFileA(machine_.scratch() + "/missing", back, "AES", key, iv, errText),
            0);
  EXPECT_FALSE(errText.empty());
}

TEST_F(ControlEndToEnd, RandomBytesHaveTheAskedLengthInBothForms) {
  tarnwick::CBase64 codec;
  std::string first;
  for (int length : {1, 16, 33, CQuenlidaNew::kMaxRandomLength}) {
    SCOPED_TRACE(length);
    std::string base64, hex, errText;
    ASSERT_EQ(adapter_.GenerateRandom(length, base64, hex, errText), 0) << errText;
    const std::string bytes = codec.DecodeString(base64);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(length));
    EXPECT_EQ(hex, Hex(bytes));
    if (length == 16) first = bytes;
  }
  std::string base64, hex, errText;
  ASSERT_EQ(adapter_.GenerateRandom(16, base64, hex, errText), 0);
  EXPECT_NE(codec.DecodeString(base64), first);
  EXPECT_EQ(adapter_.GenerateRandom(CQuenlidaNew::kMaxRandomLength + 1, base64, hex, errText),
            8030);
  EXPECT_EQ(adapter_.GenerateRandom(1 << 30, base64, hex, errText), 8030);
}

TEST_F(ControlEndToEnd, FileDialogAnswersTheQueuedChoice) {
  platform::dialog::clearQueue();
  ASSERT_TRUE(platform::dialog::queuePath("C:\\Users\\me\\合同.pdf"));
  ASSERT_TRUE(platform::dialog::queueCancel());
  std::string path, errText;
  EXPECT_EQ(adapter_.OpenFileDialogEx("打开", "PDF", "*.pdf", path, errText), 0);
  EXPECT_EQ(path, "C:\\Users\\me\\合同.pdf");
  EXPECT_EQ(adapter_.OpenFileDialogEx("打开", "PDF", "*.pdf", path, errText), 8069);
  EXPECT_EQ(errText, "打开文件失败");
}

TEST_F(ControlEndToEnd, AnUnregisteredControlGives8002UntilItIsRegisteredAgain) {
  ASSERT_EQ(regsvr32("/s /u"), 0);
  std::string out, hex, errText;
  EXPECT_EQ(adapter_.HashString("x", "", out, errText), 8002);
  EXPECT_EQ(adapter_.EncryptBytes("x", "", "00", "", out, errText), 8002);
  EXPECT_EQ(adapter_.GenerateRandom(8, out, hex, errText), 8002);
  EXPECT_EQ(adapter_.OpenFileDialogEx("", "", "", out, errText), 8002);
  ASSERT_EQ(regsvr32("/s"), 0);
  EXPECT_EQ(adapter_.HashString("abc", "MD5", out, errText), 0);
  EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72");
}
