// Base64, hash, cipher, random and dialog operations against the recording fake control: which
// positions each operation calls with which arguments, and how it maps the control's failures.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "fake_fixture.h"
#include "platform/com/runtime.h"
#include "platform/dialog/dialog.h"
#include "support/log.h"

using namespace fake;

namespace {

constexpr int32_t kFailedCall = static_cast<int32_t>(0x80070057u);

std::string LogText() {
  std::ifstream in(tarnwick::CLog::GetInstance()->filePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using Base64Op = int (CQuenlidaNew::*)(std::string, std::string&, std::string&);

struct Base64Case {
  const char* name;
  Base64Op op;
  const char* call;  // "IFACE:POS Name"
};

const Base64Case kBase64Cases[] = {
    {"EncodeString", &CQuenlidaNew::Base64EncodeString, "IBase64X:2 EncodeString"},
    {"EncodeUtf8String", &CQuenlidaNew::Base64EncodeUtf8String, "IBase64X:4 EncodeUtf8String"},
    {"DecodeString", &CQuenlidaNew::Base64DecodeString, "IBase64X:6 DecodeString"},
    {"DecodeUtf8String", &CQuenlidaNew::Base64DecodeUtf8String, "IBase64X:8 DecodeUtf8String"},
};

std::string KeyOf(const char* call) {
  return std::string(call).substr(0, std::string(call).find(' '));
}

using Base64Test = FakeControlTest;

}  // namespace

TEST_F(Base64Test, EachOperationCallsItsPositionAndFreesTheLibrary) {
  for (const Base64Case& c : kBase64Cases) {
    SCOPED_TRACE(c.name);
    control().clear();
    on(KeyOf(c.call), Text("from control"));
    std::string output, errText;
    EXPECT_EQ((adapter_.*c.op)("数据", output, errText), 0);
    EXPECT_EQ(output, "from control");
    EXPECT_EQ(calls(),
              (Calls{"new IBase64X", std::string(c.call) + " \"数据\"", "unload? live=0"}));
  }
}

TEST_F(Base64Test, WithoutTheControlTheAgentsCodecAnswers) {
  unregister(kBase64);
  struct {
    Base64Op op;
    const char* data;
    const char* expected;
  } cases[] = {
      {&CQuenlidaNew::Base64EncodeString, "中文abc", "5Lit5paHYWJj"},
      {&CQuenlidaNew::Base64EncodeUtf8String, "中文abc", "5Lit5paHYWJj"},
      {&CQuenlidaNew::Base64DecodeString, "5Lit5paHYWJj", "中文abc"},
      {&CQuenlidaNew::Base64DecodeUtf8String, "5Lit5paHYWJj", "中文abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    std::string output, errText;
    EXPECT_EQ((adapter_.*c.op)(c.data, output, errText), 0);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(errText, "");
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(Base64Test, AFailedCallFallsBackToTheAgentsCodecWithoutUnloading) {
  const char* data[] = {"YWJj", "YWJj", "YWJj", "YWJj"};
  const char* expected[] = {"WVdKag==", "WVdKag==", "abc", "abc"};
  for (size_t i = 0; i < std::size(kBase64Cases); ++i) {
    const Base64Case& c = kBase64Cases[i];
    SCOPED_TRACE(c.name);
    control().clear();
    on(KeyOf(c.call), Fail(kFailedCall));
    std::string output, errText;
    EXPECT_EQ((adapter_.*c.op)(data[i], output, errText), 0);
    EXPECT_EQ(output, expected[i]);
    EXPECT_EQ(calls(), (Calls{"new IBase64X", std::string(c.call) + " \"" + data[i] + "\""}));
    platform::com::CoFreeUnusedLibraries();
  }
}

TEST_F(Base64Test, AnEmptyDecodeIsExplainedByTheControlsLastError) {
  // Both decodings: the text one and the UTF-8 one, which once answered the failure as success.
  for (const Base64Case& c : {kBase64Cases[2], kBase64Cases[3]}) {
    SCOPED_TRACE(c.name);
    control().clear();
    on(KeyOf(c.call), Text(""));
    on("IBase64X:9", Int(10005));
    on("IBase64X:10", Text("bad base64"));
    std::string output = "before", errText;
    EXPECT_EQ((adapter_.*c.op)("!!", output, errText), 10005);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errText, "bad base64");
    EXPECT_EQ(calls(),
              (Calls{"new IBase64X", std::string(c.call) + " \"!!\"", "IBase64X:9 LastErrorCode",
                     "IBase64X:10 LastErrorText", "unload? live=0"}));
  }
}

TEST_F(Base64Test, AnEmptyDecodeWithCode0IsAnEmptySuccess) {
  for (Base64Op op : {&CQuenlidaNew::Base64DecodeString, &CQuenlidaNew::Base64DecodeUtf8String}) {
    std::string output = "before", errText;
    EXPECT_EQ((adapter_.*op)("====", output, errText), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errText, "");
  }
}

TEST_F(Base64Test, AnEmptyEncodingOfDataIsNeverAnsweredAsTheResult) {
  // Data that is not empty has a Base64 text that is not empty: the agent's codec makes it.
  for (Base64Op op : {&CQuenlidaNew::Base64EncodeString, &CQuenlidaNew::Base64EncodeUtf8String}) {
    std::string output, errText;
    EXPECT_EQ((adapter_.*op)("abc", output, errText), 0);
    EXPECT_EQ(output, "YWJj");
  }
}

using HashTest = FakeControlTest;

TEST_F(HashTest, SetsTheAlgorithmThenHashesTheTextOrTheFile) {
  on("IHashX:7", Text("66c7f0f4"));
  std::string hash, errText;
  EXPECT_EQ(adapter_.HashString("中文", "SM3", hash, errText), 0);
  EXPECT_EQ(hash, "66c7f0f4");
  EXPECT_EQ(calls(), (Calls{"new IHashX", "IHashX:11 HashAlg \"SM3\"",
                            "IHashX:7 HashString v\"中文\"", "unload? live=0"}));

  control().clear();
  on("IHashX:8", Text("ab12"));
  EXPECT_EQ(adapter_.HashFile("C:\\数据\\a.txt", "SHA256", hash, errText), 0);
  EXPECT_EQ(hash, "ab12");
  EXPECT_EQ(calls(), (Calls{"new IHashX", "IHashX:11 HashAlg \"SHA256\"",
                            "IHashX:8 HashFile \"C:\\数据\\a.txt\"", "unload? live=0"}));
}

TEST_F(HashTest, AnEmptyAlgorithmLeavesTheControlsDefault) {
  on("IHashX:7", Text("00"));
  std::string hash, errText;
  EXPECT_EQ(adapter_.HashString("x", "", hash, errText), 0);
  EXPECT_EQ(calls(), (Calls{"new IHashX", "IHashX:7 HashString v\"x\"", "unload? live=0"}));
}

TEST_F(HashTest, AnEmptyHashIsAFailureWithTheControlsOrTheOwnCode) {
  struct {
    bool file;
    int32_t controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {false, 0, "", 8024, "ERR_QUENLIDA_HASH_STRING_ERR"},
      {false, 10002, "unsupported algorithm", 10002, "unsupported algorithm"},
      {true, 0, "", 8025, "ERR_QUENLIDA_HASH_FILE_ERR"},
      {true, -7, "", -7, "ERR_QUENLIDA_HASH_FILE_ERR"},
      {true, 0, "cannot read", 8025, "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedCode);
    control().clear();
    on("IHashX:4", Int(c.controlCode));
    on("IHashX:6", Text(c.controlText));
    std::string hash = "before", errText;
    const int code = c.file ? adapter_.HashFile("f", "", hash, errText)
                            : adapter_.HashString("d", "", hash, errText);
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    EXPECT_EQ(hash, "before");
    EXPECT_EQ(callsFrom("IHashX:4"),
              (Calls{"IHashX:4 LastErrorCode", "IHashX:6 LastErrorText", "unload? live=0"}));
  }
}

TEST_F(HashTest, AFailedCallGives8005AndKeepsTheOutputs) {
  for (const char* key : {"IHashX:11", "IHashX:7", "IHashX:4"}) {
    SCOPED_TRACE(key);
    control().clear();
    on(key, Fail());
    std::string hash = "before", errText = "text before";
    EXPECT_EQ(adapter_.HashString("d", "SM3", hash, errText), 8005);
    EXPECT_EQ(hash, "before");
    EXPECT_EQ(errText, "text before");
    EXPECT_EQ(calls().back(), "unload? live=0");
  }
}

TEST_F(HashTest, WithoutTheControl8002) {
  unregister(kHash);
  std::string hash, errText;
  EXPECT_EQ(adapter_.HashString("d", "", hash, errText), 8002);
  EXPECT_EQ(adapter_.HashFile("f", "", hash, errText), 8002);
  EXPECT_EQ(calls(), Calls{});
}

using CipherTest = FakeControlTest;

TEST_F(CipherTest, EncryptBytesEncodesTheCipherBytesInBase64) {
  on("ISymCryptX:10", Bytes("\x01\xfe"));
  on("IBase64X:1", Text("Af4="));
  std::string out, errText;
  EXPECT_EQ(adapter_.EncryptBytes("明文", "SM4", "00112233", "", out, errText), 0);
  EXPECT_EQ(out, "Af4=");
  EXPECT_EQ(calls(), (Calls{"new ISymCryptX", "ISymCryptX:2 SymAlg \"SM4\"",
                            "ISymCryptX:7 SymKey v\"00112233\"", "ISymCryptX:9 SymIv v\"\"",
                            "ISymCryptX:10 EncryptData v\"明文\"", "new IBase64X",
                            "IBase64X:1 EncodeBytes x\"01fe\"", "unload? live=0"}));
}

TEST_F(CipherTest, DecryptBytesGoesThroughBytesBackToText) {
  on("IBase64X:5", Bytes("\x01\xfe"));
  on("ISymCryptX:11", Bytes("hi"));
  on("IBase64X:1", Text("aGk="));
  on("IBase64X:6", Text("hi"));
  std::string out, errText;
  EXPECT_EQ(adapter_.DecryptBytes("Af4=", "", "k", "v", out, errText), 0);
  EXPECT_EQ(out, "hi");
  EXPECT_EQ(calls(),
            (Calls{"new ISymCryptX", "ISymCryptX:7 SymKey v\"k\"", "ISymCryptX:9 SymIv v\"v\"",
                   "new IBase64X", "IBase64X:5 DecodeToBytes \"Af4=\"",
                   "ISymCryptX:11 DecryptData x\"01fe\"", "IBase64X:1 EncodeBytes x\"6869\"",
                   "IBase64X:6 DecodeString \"aGk=\"", "unload? live=0"}));
}

TEST_F(CipherTest, AnEmptyResultIsExplainedByTheCipherObject) {
  struct {
    bool encrypting;
    int32_t controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {true, 0, "", 8029, "ERR_QUENLIDA_ENCRYPT_DATA_FAIL"},
      {false, 0, "", 8029, "ERR_QUENLIDA_ENCRYPT_DATA_FAIL"},
      {false, 10008, "wrong key", 10008, "wrong key"},
  };
  for (const auto& c : cases) {
    control().clear();
    on("ISymCryptX:15", Int(c.controlCode));
    on("ISymCryptX:17", Text(c.controlText));
    std::string out = "before", errText;
    const int code = c.encrypting ? adapter_.EncryptBytes("d", "", "k", "", out, errText)
                                  : adapter_.DecryptBytes("AA==", "", "k", "", out, errText);
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    EXPECT_EQ(out, "before");
    EXPECT_EQ(callsFrom("ISymCryptX:15"), (Calls{"ISymCryptX:15 LastErrorCode",
                                                 "ISymCryptX:17 LastErrorText", "unload? live=0"}));
  }
}

TEST_F(CipherTest, AMissingBase64ObjectGives8002AfterTheCipherWasUsed) {
  unregister(kBase64);
  on("ISymCryptX:10", Bytes("\x01"));
  std::string out, errText;
  EXPECT_EQ(adapter_.EncryptBytes("d", "", "k", "", out, errText), 8002);
  EXPECT_EQ(calls(),
            (Calls{"new ISymCryptX", "ISymCryptX:7 SymKey v\"k\"", "ISymCryptX:9 SymIv v\"\"",
                   "ISymCryptX:10 EncryptData v\"d\"", "unload? live=0"}));
  control().clear();
  EXPECT_EQ(adapter_.DecryptBytes("AQ==", "", "k", "", out, errText), 8002);
  EXPECT_EQ(calls().size(), 4u);  // created, key, IV, unload: nothing decrypted
}

TEST_F(CipherTest, FileOperationsMapTheirResult) {
  using FileOp = int (CQuenlidaNew::*)(std::string, std::string, std::string, const std::string&,
                                       const std::string&, std::string&);
  struct {
    FileOp op;
    const char* call;
    int32_t result;
    int32_t controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {&CQuenlidaNew::EncryptFileA, "ISymCryptX:12 EncryptFile", 0, 0, "", 0, ""},
      {&CQuenlidaNew::DecryptFileA, "ISymCryptX:13 DecryptFile", 0, 0, "", 0, ""},
      {&CQuenlidaNew::EncryptFileA, "ISymCryptX:12 EncryptFile", 10006, 0, "", 8029,
       "ERR_QUENLIDA_ENCRYPT_DATA_FAIL"},
      {&CQuenlidaNew::DecryptFileA, "ISymCryptX:13 DecryptFile", 1, 0, "", 8032,
       "ERR_QUENLIDA_DECRYPT_FILE_FAIL"},
      {&CQuenlidaNew::DecryptFileA, "ISymCryptX:13 DecryptFile", 1, 10008, "wrong key", 10008,
       "wrong key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.result));
    control().clear();
    on(KeyOf(c.call), Int(c.result));
    on("ISymCryptX:15", Int(c.controlCode));
    on("ISymCryptX:17", Text(c.controlText));
    std::string errText;
    EXPECT_EQ((adapter_.*c.op)("C:\\a.bin", "C:\\b.bin", "AES", "k", "v", errText), c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    Calls expected{"new ISymCryptX", "ISymCryptX:2 SymAlg \"AES\"", "ISymCryptX:7 SymKey v\"k\"",
                   "ISymCryptX:9 SymIv v\"v\"",
                   std::string(c.call) + " \"C:\\a.bin\" \"C:\\b.bin\""};
    if (c.result != 0) {
      expected.push_back("ISymCryptX:15 LastErrorCode");
      expected.push_back("ISymCryptX:17 LastErrorText");
    }
    expected.push_back("unload? live=0");
    EXPECT_EQ(calls(), expected);
  }
}

TEST_F(CipherTest, AFailedCallGives8005AndKeepsTheOutput) {
  on("IBase64X:1", Fail());
  on("ISymCryptX:10", Bytes("\x01"));
  std::string out = "before", errText;
  EXPECT_EQ(adapter_.EncryptBytes("d", "", "k", "", out, errText), 8005);
  EXPECT_EQ(out, "before");
  EXPECT_EQ(calls().back(), "unload? live=0");
}

TEST_F(CipherTest, KeysAndIvsNeverReachTheLog) {
  const std::string key = "8f1e2d3c4b5a69788796a5b4c3d2e1f0",
                    iv = "0f1e2d3c4b5a69788796a5b4c3d2e1ff";
  on("ISymCryptX:10", Bytes("\x01"));
  on("IBase64X:1", Text("AQ=="));
  std::string out, errText;
  EXPECT_EQ(adapter_.EncryptBytes("d", "SM4", key, iv, out, errText), 0);
  on("ISymCryptX:7", Fail());
  EXPECT_EQ(adapter_.DecryptBytes("AQ==", "SM4", key, iv, out, errText), 8005);
  EXPECT_EQ(adapter_.EncryptFileA("a", "b", "SM4", key, iv, errText), 8005);
  const std::string log = LogText();
  EXPECT_NE(log.find("CQuenlidaNew::EncryptBytes"), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(iv), std::string::npos);
}

using RandomTest = FakeControlTest;

TEST_F(RandomTest, GivesTheSameBytesAsBase64AndHex) {
  on("ISymCryptX:14", Bytes("\xde\xad"));
  on("IBase64X:1", Text("3q0="));
  on("IBase64X:7", Text("dead"));
  std::string base64, hex, errText;
  EXPECT_EQ(adapter_.GenerateRandom(2, base64, hex, errText), 0);
  EXPECT_EQ(base64, "3q0=");
  EXPECT_EQ(hex, "dead");
  EXPECT_EQ(calls(), (Calls{"new ISymCryptX", "ISymCryptX:14 RandomBytes 2", "new IBase64X",
                            "IBase64X:1 EncodeBytes x\"dead\"", "IBase64X:7 Base64ToHex \"3q0=\"",
                            "unload? live=0"}));
}

TEST_F(RandomTest, LengthsOutsideTheBoundAreRefusedBeforeTheControl) {
  for (int length : {0, -1, CQuenlidaNew::kMaxRandomLength + 1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(length);
    std::string base64 = "b", hex = "h", errText;
    EXPECT_EQ(adapter_.GenerateRandom(length, base64, hex, errText), 8030);
    EXPECT_FALSE(errText.empty());
    EXPECT_EQ(base64, "b");
    EXPECT_EQ(hex, "h");
  }
  EXPECT_EQ(calls(), Calls{});
  for (int length : {1, CQuenlidaNew::kMaxRandomLength}) {
    control().clear();
    on("IBase64X:1", Text("AA=="));
    on("IBase64X:7", Text("00"));
    std::string base64, hex, errText;
    EXPECT_EQ(adapter_.GenerateRandom(length, base64, hex, errText), 0);
    EXPECT_EQ(at(calls(), 1), "ISymCryptX:14 RandomBytes " + std::to_string(length));
  }
}

TEST_F(RandomTest, AMissingFormIsAFailureNeverAnEmptySuccess) {
  // No Base64 text: the cipher object explains; no hexadecimal text: the Base64 object does.
  on("ISymCryptX:15", Int(0));
  std::string base64, hex, errText;
  EXPECT_EQ(adapter_.GenerateRandom(4, base64, hex, errText), 8029);
  EXPECT_EQ(errText, "ERR_QUENLIDA_ENCRYPT_DATA_FAIL");
  EXPECT_EQ(callsFrom("ISymCryptX:15"), (Calls{"ISymCryptX:15 LastErrorCode",
                                               "ISymCryptX:17 LastErrorText", "unload? live=0"}));

  control().clear();
  on("IBase64X:1", Text("AAAAAA=="));
  on("IBase64X:9", Int(10005));
  on("IBase64X:10", Text("bad base64"));
  errText.clear();
  EXPECT_EQ(adapter_.GenerateRandom(4, base64, hex, errText), 10005);
  EXPECT_EQ(errText, "bad base64");
  EXPECT_EQ(base64, "");
  EXPECT_EQ(hex, "");
}

using DialogTest = FakeControlTest;

TEST_F(DialogTest, OpenFileDialogPassesTitleDescriptionAndPattern) {
  on("IFileX:1", Text("C:\\Users\\u\\合同.pdf"));
  std::string path, errText;
  EXPECT_EQ(adapter_.OpenFileDialogEx("打开", "PDF files", "*.pdf", path, errText), 0);
  EXPECT_EQ(path, "C:\\Users\\u\\合同.pdf");
  // This operation leaves the library loaded: no unload is asked.
  EXPECT_EQ(calls(),
            (Calls{"new IFileX", "IFileX:1 OpenFileDialog \"打开\" \"PDF files\" \"*.pdf\""}));
}

TEST_F(DialogTest, ACancelledFileDialogGivesTheControlsOrTheOwnCode) {
  struct {
    int32_t controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {0, "", 8069, "打开文件失败"},
      {10099, "no dialog", 10099, "no dialog"},
  };
  for (const auto& c : cases) {
    control().clear();
    on("IFileX:3", Int(c.controlCode));
    on("IFileX:4", Text(c.controlText));
    std::string path = "before", errText;
    EXPECT_EQ(adapter_.OpenFileDialogEx("", "", "", path, errText), c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    EXPECT_EQ(path, "before");
    EXPECT_EQ(callsFrom("IFileX:1"), (Calls{"IFileX:1 OpenFileDialog \"\" \"\" \"\"",
                                            "IFileX:3 LastErrorCode", "IFileX:4 LastErrorText"}));
  }
}

TEST_F(DialogTest, OpenFileDialogFailures) {
  on("IFileX:1", Fail());
  std::string path = "before", errText;
  EXPECT_EQ(adapter_.OpenFileDialogEx("t", "", "", path, errText), 8005);
  EXPECT_EQ(path, "before");
  unregister(kFile);
  EXPECT_EQ(adapter_.OpenFileDialogEx("t", "", "", path, errText), 8002);
}

TEST_F(DialogTest, FolderChoiceAnswersWithSlashesOrTheCancel) {
  platform::dialog::clearQueue();
  ASSERT_TRUE(platform::dialog::queuePath("C:\\Data\\Sub"));
  ASSERT_TRUE(platform::dialog::queueCancel());
  std::string path, errText;
  EXPECT_EQ(adapter_.SelectFolderDialog("", path, errText), 0);
  EXPECT_EQ(path, "C:/Data/Sub");
  EXPECT_EQ(errText, "");

  path = "before";
  EXPECT_EQ(adapter_.SelectFolderDialog("选一个目录", path, errText), 8034);
  EXPECT_EQ(errText, "用户取消选择");
  EXPECT_EQ(path, "before");

  errText.clear();  // nothing queued: a user who is not there cancels
  EXPECT_EQ(adapter_.SelectFolderDialog("", path, errText), 8034);
  EXPECT_EQ(errText, "用户取消选择");
  EXPECT_EQ(calls(), Calls{});
}
