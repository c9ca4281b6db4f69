// Pages ask the running agent for Base64, digests, symmetric ciphers, random bytes and the file and
// folder dialogs, carried out by the suite's own control as installed and registered on the
// machine; results are compared with what the command-line tools make of the same bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "agent_install.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"

namespace {

using namespace agenttest;
using platform::testing::runCommand;

using platform::testing::Hex;
using platform::testing::Quoted;
using platform::testing::Shell;
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

// The member of a success answer's Result; fails the test for any other answer.
std::string ResultText(const Json::Value& answer, const char* member) {
  EXPECT_EQ(answer["ErrorCode"], 0) << answer.toStyledString();
  EXPECT_EQ(answer["Status"], 1) << answer.toStyledString();
  EXPECT_TRUE(answer["Result"].isObject()) << answer.toStyledString();
  return answer["Result"].isObject() ? answer["Result"][member].asString() : std::string();
}

// The failure answer with `code` and `message`, exactly.
void ExpectFailure(const Json::Value& answer, int code, const std::string& message) {
  EXPECT_EQ(answer["ErrorCode"], code) << answer.toStyledString();
  EXPECT_EQ(answer["ErrorMsg"], message) << answer.toStyledString();
  EXPECT_TRUE(answer["Result"].isInt() && answer["Result"].asInt() == 0) << answer.toStyledString();
  EXPECT_TRUE(answer["Status"].isInt() && answer["Status"].asInt() == 0) << answer.toStyledString();
}

const char* const kTexts[] = {"中文abc", "签名的数据 with ASCII and\nline breaks"};

// One agent for the tests of this file, with the control installed and registered.
class AgentEncoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ASSERT_TRUE(agent_->InstallControl());
    ports_ = agent_->PickPorts();
    // The files these tests hash and encrypt lie in folders the user trusts; which paths a page
    // may name at all is the files tests' matter.
    agent_->WriteConfig(ports_, "[FILE]\r\nTRUSTEDDIRS=" + agent_->machine().scratch() + ";" +
                                    agent_->machine().root() + "/drive_c/users/Public\r\n");
    pid_ = agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(agent_->Stop(), 0);
    agent_.reset();
  }
  void SetUp() override {
    ASSERT_NE(agent_, nullptr);
    platform::dialog::clearQueue();
  }
  void TearDown() override { platform::dialog::clearQueue(); }

  static Json::Value Call(const std::string& method, const Json::Value& param) {
    return CallMethod(ports_.http, method, param);
  }
  static std::string File(const std::string& name, const std::string& content) {
    return agent_->machine().writeFile(agent_->machine().scratch() + "/" + name, content);
  }
  // The four Base64 methods against the base64 tool; `how` names the codec for the trace.
  static void ExpectBase64AgreesWithTheTool(const char* how) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(how) + ": " + text);
      // The text's bytes in the agent's code page, and in UTF-8; in a UTF-8 code page the two
      // encodings give the same text.
      const std::string ansi = Shell("base64 -w0 " + Quoted(File("base64-text", AnsiBytes(text))));
      const std::string utf8 = Shell("base64 -w0 " + Quoted(File("base64-utf8", text)));
      const Json::Value data = Object({{"data", text}});
      EXPECT_EQ(ResultText(Call("SOF_Base64EncodeString", data), "encodeData"), ansi);
      EXPECT_EQ(ResultText(Call("SOF_Base64EncodeUtf8String", data), "encodeData"), utf8);
      EXPECT_EQ(ResultText(Call("SOF_Base64DecodeString", Object({{"data", ansi}})), "decodeData"),
                text);
      EXPECT_EQ(
          ResultText(Call("SOF_Base64DecodeUtf8String", Object({{"data", utf8}})), "decodeData"),
          text);
    }
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
  static pid_t pid_;
};

std::unique_ptr<AgentInstall> AgentEncoding::agent_;
Ports AgentEncoding::ports_;
pid_t AgentEncoding::pid_ = -1;

TEST_F(AgentEncoding, HashesAgreeWithOpensslDgst) {
  const struct {
    const char* alg;
    const char* dgst;
  } algs[] = {{"SM3", "sm3"}, {"SHA1", "sha1"}, {"SHA256", "sha256"}, {"MD5", "md5"}, {"", "sm3"}};
  for (const auto& a : algs) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string("alg \"") + a.alg + "\": " + text);
      // A file name that is not ASCII either, as a user's documents often have.
      const std::string path = File(FileNameFor("待签数据.txt"), AnsiBytes(text));
      const std::string expected = Shell("openssl dgst -" + std::string(a.dgst) + " -r " +
                                         Quoted(path) + " | cut -d' ' -f1");
      Json::Value param = Object({{"data", text}});
      if (*a.alg) param["alg"] = a.alg;
      EXPECT_EQ(ResultText(Call("SOF_HashString", param), "hash"), expected);
      param = Object({{"srcFile", path}, {"alg", a.alg}});
      EXPECT_EQ(ResultText(Call("SOF_HashFile", param), "hash"), expected);
    }
  }
  // Pages on Windows name files by drive paths, in any letter case; they lie in the machine's
  // drive C.
  const std::string onDrive = agent_->machine().writeFile(
      agent_->machine().root() + "/drive_c/users/Public/" + FileNameFor("合同.txt"), "contract");
  EXPECT_EQ(ResultText(Call("SOF_HashFile",
                            Object({{"srcFile", "C:\\Users\\Public\\" + FileNameFor("合同.txt")},
                                    {"alg", "SHA256"}})),
                       "hash"),
            Shell("sha256sum " + Quoted(onDrive) + " | cut -d' ' -f1"));
}

TEST_F(AgentEncoding, HashFailuresAreAnsweredWithTheControlsExplanation) {
  const struct {
    const char* method;
    Json::Value param;
  } cases[] = {
      {"SOF_HashString", Object({{"data", "x"}, {"alg", "NOSUCH"}})},
      {"SOF_HashFile", Object({{"srcFile", "/nonexistent/velmora/missing.txt"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Json::Value answer = Call(c.method, c.param);
    EXPECT_NE(answer["ErrorCode"], 0) << answer.toStyledString();
    EXPECT_FALSE(answer["ErrorMsg"].asString().empty()) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0);
    EXPECT_EQ(answer["Result"], 0);
  }
}

TEST_F(AgentEncoding, TextCipherMatchesOpensslEncAndRoundTrips) {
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
      // No algorithm named: the control's default.
      {"", "sm4-cbc", "00112233445566778899aabbccddeeff", "0f0e0d0c0b0a09080706050403020100"},
  };
  for (const auto& c : cases) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string("alg \"") + c.alg + "\": " + text);
      const std::string expected =
          Shell("openssl enc -" + std::string(c.enc) + " -K " + c.key +
                (*c.iv ? std::string(" -iv ") + c.iv : std::string()) + " -in " +
                Quoted(File("plain", AnsiBytes(text))) + " | base64 -w0");
      Json::Value param = Object({{"data", text}, {"key", c.key}});
      if (*c.alg) param["alg"] = c.alg;
      if (*c.iv) param["iv"] = c.iv;  // absent: the control is handed an empty IV
      const std::string encrypted = ResultText(Call("SOF_EncryptString", param), "encryptData");
      EXPECT_EQ(encrypted, expected);
      param["data"] = encrypted;
      EXPECT_EQ(ResultText(Call("SOF_DecryptString", param), "decryptData"), text);
    }
  }
  // The wrong key: the control's failure, not a garbled text.
  Json::Value param = Object({{"data", "secret"}, {"alg", "SM4"}, {"key", cases[0].key}});
  param["data"] = ResultText(Call("SOF_EncryptString", param), "encryptData");
  param["key"] = "ffffffffffffffffffffffffffffffff";
  const std::size_t logBefore = agent_->LogText().size();
  const Json::Value answer = Call("SOF_DecryptString", param);
  EXPECT_NE(answer["ErrorCode"], 0) << answer.toStyledString();
  EXPECT_FALSE(answer["ErrorMsg"].asString().empty());
  EXPECT_EQ(answer["Status"], 0);

  // Keys and IVs pass through the agent for one call and never reach its log.
  std::string log;
  ASSERT_TRUE(
      agent_->WaitForRecord("Function:CParseRequest::SOF_DecryptString | failed", logBefore, &log));
  for (const auto& c : cases) {
    EXPECT_EQ(log.find(c.key), std::string::npos) << c.key;
    if (*c.iv) {
      EXPECT_EQ(log.find(c.iv), std::string::npos) << c.iv;
    }
  }
}

TEST_F(AgentEncoding, FileCipherOfTenMebibytesMatchesOpensslEnc) {
  const std::string key = "0123456789abcdeffedcba9876543210",
                    iv = "000102030405060708090a0b0c0d0e0f";
  const std::string dir = agent_->machine().scratch();
  const std::string src = dir + "/big.bin", enc = dir + "/big.enc", back = dir + "/big.out";
  Shell("head -c 10485760 /dev/urandom > " + Quoted(src));
  const Json::Value done =
      Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}});
  EXPECT_EQ(
      Call("SOF_EncryptFile",
           Object({{"srcFile", src}, {"dstFile", enc}, {"alg", "SM4"}, {"key", key}, {"iv", iv}})),
      done);
  EXPECT_EQ(
      Call("SOF_DecryptFile",
           Object({{"srcFile", enc}, {"dstFile", back}, {"alg", "SM4"}, {"key", key}, {"iv", iv}})),
      done);
  EXPECT_EQ(Shell("openssl enc -sm4-cbc -K " + key + " -iv " + iv + " -in " + Quoted(src) +
                  " | cmp - " + Quoted(enc) + " && echo same"),
            "same");
  EXPECT_EQ(Shell("cmp " + Quoted(src) + " " + Quoted(back) + " && echo same"), "same");

  // A source that is not there: the control's failure; nothing is written in its place.
  const std::string nowhere = dir + "/never-written.out";
  const Json::Value answer = Call("SOF_DecryptFile", Object({{"srcFile", dir + "/missing.enc"},
                                                             {"dstFile", nowhere},
                                                             {"alg", "SM4"},
                                                             {"key", key},
                                                             {"iv", iv}}));
  EXPECT_NE(answer["ErrorCode"], 0) << answer.toStyledString();
  EXPECT_FALSE(answer["ErrorMsg"].asString().empty());
  EXPECT_EQ(answer["Status"], 0);
  EXPECT_EQ(runCommand("test -e " + Quoted(nowhere) + " && echo there"), "");
}

TEST_F(AgentEncoding, RandomGivesBytesOfTheAskedLengthInBothForms) {
  tarnwick::CBase64 codec;
  std::string first;
  for (int length : {1, 16, 33, 65536}) {
    SCOPED_TRACE(length);
    const Json::Value answer = Call("SOF_Random", Object({{"length", length}}));
    const std::string bytes = codec.DecodeString(ResultText(answer, "base64"));
    EXPECT_EQ(bytes.size(), static_cast<size_t>(length));
    EXPECT_EQ(answer["Result"]["hex"], Hex(bytes));
    if (length == 16) first = bytes;
  }
  const Json::Value again = Call("SOF_Random", Object({{"length", 16}}));
  EXPECT_NE(codec.DecodeString(ResultText(again, "base64")), first);

  // An absurd length is refused with an answer of its own; the agent goes on serving.
  for (int length : {65537, 1 << 30, 2147483647}) {
    SCOPED_TRACE(length);
    const Json::Value answer = Call("SOF_Random", Object({{"length", length}}));
    EXPECT_EQ(answer["ErrorCode"], 8030) << answer.toStyledString();
    EXPECT_FALSE(answer["ErrorMsg"].asString().empty());
    EXPECT_EQ(answer["Result"], 0);
    EXPECT_EQ(answer["Status"], 0);
  }
  EXPECT_EQ(::kill(pid_, 0), 0);
  EXPECT_EQ(
      codec.DecodeString(ResultText(Call("SOF_Random", Object({{"length", 8}})), "base64")).size(),
      8u);
}

TEST_F(AgentEncoding, Base64AgreesWithTheBase64Tool) { ExpectBase64AgreesWithTheTool("control"); }

// Whatever code page the agent keeps its texts in, a page reads the characters it would read on
// that PC: "1tDOxA==" is 中文 in GBK, the agent's own messages are the table's.
TEST_F(AgentEncoding, AnswersSayTheCharactersOfTheAgentsCodePage) {
  const std::string chinese = "中文";
  const Json::Value decoded =
      Call("SOF_Base64DecodeString",
           Object({{"data", tarnwick::CBase64().EncodeString(AnsiBytes(chinese))}}));
  EXPECT_EQ(ResultText(decoded, "decodeData"), chinese);
  ExpectFailure(Call("SOF_NoSuchMethod", Json::Value()), 8001, "无法识别的请求");
  ExpectFailure(Call("SOF_Base64EncodeString", Json::Value()), 8008, "传入的原数据为空");
}

// A decoding the control refuses is a failure on both decodings, never an empty success.
TEST_F(AgentEncoding, BothDecodingsAnswerTheControlsRefusal) {
  const Json::Value text = Call("SOF_Base64DecodeString", Object({{"data", "!!!!"}}));
  const Json::Value utf8 = Call("SOF_Base64DecodeUtf8String", Object({{"data", "!!!!"}}));
  EXPECT_EQ(text["ErrorCode"], 10005) << text.toStyledString();
  EXPECT_EQ(utf8, text) << utf8.toStyledString();
  EXPECT_FALSE(utf8["ErrorMsg"].asString().empty());
  EXPECT_EQ(utf8["Result"], 0);
  EXPECT_EQ(utf8["Status"], 0);
}

// Removing the control and registering it again while the agent runs: the methods that need it
// answer 8002 in between, the others answer from the agent's own means, and nothing restarts.
TEST_F(AgentEncoding, UnregisteredControlGives8002UntilRegisteredAgain) {
  const std::string key = "0123456789abcdeffedcba9876543210";
  const std::string src = File("plain.txt", "plain");
  // The file to decrypt is there: only the control is missing.
  File("plain.txt.enc", "not yet encrypted");
  const std::string cipherText =
      ResultText(Call("SOF_EncryptString", Object({{"data", "abc"}, {"key", key}})), "encryptData");
  const struct {
    const char* method;
    Json::Value param;
    const char* member;  // of the success answer
  } needControl[] = {
      {"SOF_HashString", Object({{"data", "abc"}, {"alg", "MD5"}}), "hash"},
      {"SOF_HashFile", Object({{"srcFile", src}}), "hash"},
      {"SOF_EncryptString", Object({{"data", "abc"}, {"key", key}}), "encryptData"},
      {"SOF_DecryptString", Object({{"data", cipherText}, {"key", key}}), "decryptData"},
      {"SOF_EncryptFile", Object({{"srcFile", src}, {"dstFile", src + ".enc"}, {"key", key}}),
       nullptr},
      {"SOF_DecryptFile",
       Object({{"srcFile", src + ".enc"}, {"dstFile", src + ".out"}, {"key", key}}), nullptr},
      {"SOF_Random", Object({{"length", 16}}), "hex"},
      {"SOF_OpenFileDialog", Object({{"title", "打开"}}), "filePath"},
  };

  ASSERT_EQ(agent_->Regsvr32("/s /u"), 0);
  struct Reregister {
    ~Reregister() { agent_->Regsvr32("/s"); }
  } reregister;
  for (const auto& c : needControl) {
    SCOPED_TRACE(c.method);
    if (std::string(c.method) == "SOF_OpenFileDialog") {
      ASSERT_TRUE(platform::dialog::queuePath("/x"));
    }
    ExpectFailure(Call(c.method, c.param), 8002, PageMessage(8002));
  }
  EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);  // no dialog came up without the control
  platform::dialog::clearQueue();
  ExpectBase64AgreesWithTheTool("agent's codec");
  ASSERT_TRUE(platform::dialog::queuePath("C:\\Data\\Sub"));
  EXPECT_EQ(ResultText(Call("SOF_SelectFolderDialog", Json::Value()), "filePath"), "C:/Data/Sub");

  ASSERT_EQ(agent_->Regsvr32("/s"), 0);
  ASSERT_TRUE(platform::dialog::queuePath("/home/me/a.pdf"));
  for (const auto& c : needControl) {
    SCOPED_TRACE(c.method);
    const Json::Value answer = Call(c.method, c.param);
    if (c.member) {
      EXPECT_FALSE(ResultText(answer, c.member).empty());
    } else {
      EXPECT_EQ(answer, Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}}));
    }
  }
  EXPECT_EQ(Shell("cmp " + Quoted(src) + " " + Quoted(src + ".out") + " && echo same"), "same");
  EXPECT_EQ(::kill(pid_, 0), 0);
  EXPECT_EQ(agent_->pid(), pid_);
}

TEST_F(AgentEncoding, DialogsAnswerTheQueuedChoiceOrTheCancel) {
  const struct {
    const char* method;
    Json::Value param;
    const char* queued;  // null: the cancel marker
    const char* path;    // answered path; null: the cancel answer
    int code;
    const char* message;
  } cases[] = {
      {"SOF_OpenFileDialog",
       Object({{"title", "选择文件"}, {"filterSpec", "*.pdf"}, {"filterDesc", "PDF 文件"}}),
       "C:\\Users\\me\\合同.pdf", "C:\\Users\\me\\合同.pdf", 0, ""},
      {"SOF_OpenFileDialog", Object({{"title", "选择文件"}}), nullptr, nullptr, 8069,
       "打开文件失败"},
      {"SOF_SelectFolderDialog", Json::Value(), "C:\\Data\\Sub", "C:/Data/Sub", 0, ""},
      {"SOF_SelectFolderDialog", Object({{"title", "保存到"}}), "/home/me/文档", "/home/me/文档", 0,
       ""},
      {"SOF_SelectFolderDialog", Object({{"title", "保存到"}}), nullptr, nullptr, 8034,
       "用户取消选择"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.queued ? std::string(" ") + c.queued : " cancel"));
    // The dialog gives the path as Windows does, in the ANSI code page.
    ASSERT_TRUE(c.queued ? platform::dialog::queuePath(AnsiBytes(c.queued))
                         : platform::dialog::queueCancel());
    const Json::Value answer = Call(c.method, c.param);
    if (c.path) {
      EXPECT_EQ(ResultText(answer, "filePath"), c.path);
    } else {
      ExpectFailure(answer, c.code, c.message);
    }
    EXPECT_EQ(platform::dialog::pendingAnswers(), 0u);
  }
  // Nothing queued: no user is there to choose, the dialog counts as cancelled.
  ExpectFailure(Call("SOF_SelectFolderDialog", Json::Value()), 8034, "用户取消选择");
  ExpectFailure(Call("SOF_OpenFileDialog", Json::Value()), 8069, "打开文件失败");
}

// The parameter lists of these methods as the running agent checks them: which keys are
// required, which code refuses them, and that no control work (no dialog) is done for a refusal.
TEST_F(AgentEncoding, ParametersAreCheckedBeforeTheControlIsAsked) {
  const Json::Value kNull;
  const Json::Value kEmptyList(Json::arrayValue);
  const struct {
    const char* method;
    Json::Value param;
    int code;
  } cases[] = {
      {"SOF_Base64EncodeString", kNull, 8008},
      {"SOF_Base64DecodeUtf8String", Object({{"data", ""}}), 8008},
      {"SOF_Base64EncodeUtf8String", Object({{"data", 5}}), 8101},
      {"SOF_Base64DecodeString", Object({{"data", kEmptyList}}), 8023},
      {"SOF_HashString", Object({{"alg", "SM3"}}), 8008},
      {"SOF_HashString", Object({{"data", "x"}, {"alg", true}}), 8101},
      {"SOF_HashFile", Object({{"data", "x"}}), 8008},
      {"SOF_EncryptString", Object({{"data", "x"}}), 8033},
      {"SOF_DecryptString", Object({{"data", "x"}, {"key", ""}}), 8033},
      {"SOF_EncryptString", Object({{"key", "00"}}), 8008},
      {"SOF_EncryptString", Json::Value(Json::objectValue), 8008},  // data before key
      {"SOF_EncryptString", Object({{"data", "x"}, {"key", "00"}, {"iv", 1}}), 8101},
      {"SOF_EncryptFile", Object({{"srcFile", "/tmp/a"}}), 8008},  // also with no key
      {"SOF_DecryptFile", Object({{"dstFile", "/tmp/b"}, {"key", "00"}}), 8008},
      {"SOF_DecryptFile", Object({{"srcFile", "/tmp/a"}, {"dstFile", "/tmp/b"}}), 8033},
      {"SOF_Random", kNull, 8008},
      {"SOF_Random", Object({{"length", 0}}), 8008},
      {"SOF_Random", Object({{"length", -5}}), 8008},
      {"SOF_Random", Object({{"length", "16"}}), 8101},
      {"SOF_Random", Object({{"length", 16.5}}), 8101},
      {"SOF_OpenFileDialog", Object({{"title", 5}}), 8101},
      {"SOF_OpenFileDialog", Object({{"filterDesc", kEmptyList}}), 8023},
      {"SOF_SelectFolderDialog", Object({{"title", false}}), 8101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param.toStyledString());
    platform::dialog::clearQueue();
    ASSERT_TRUE(platform::dialog::queuePath("/must/stay/queued"));
    ExpectFailure(Call(c.method, c.param), c.code, PageMessage(c.code));
    EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);
  }
  // The handler of "SOF_Random" is reached by that name alone.
  ExpectFailure(Call("SOF_GeneralRandom", Object({{"length", 16}})), 8001, PageMessage(8001));
}

}  // namespace
