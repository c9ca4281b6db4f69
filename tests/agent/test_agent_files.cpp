// Envelopes, file signatures and SM2 signed data through the running agent, with the suite's
// control registered on a machine of the test's own and its two demo tokens. What the agent
// makes is opened and checked by the openssl tool with the tokens' keys taken out of the soft
// store, and what openssl makes is opened by the agent. The file methods work only on the files
// the user granted: a folder the user trusts in the configuration, or what the user chose in the
// agent's dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_install.h"
#include "asn1_lines.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"
#include "tokenstore/token_command.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::Hex;
using platform::testing::Quoted;
using platform::testing::runCommand;
using platform::testing::Shell;
using platform::testing::TempMachine;
using quenlida::test::asn1After;
using quenlida::test::asn1Find;
using quenlida::test::asn1Lines;

// The demo tokens of "emulated-pc token demo", with their user PIN.
constexpr char kRsaToken[] = "VT-RSA-0001";
// The file tests tell the two tokens apart by these serials. The openssl helper that opens
// envelopes uses the RSA token's key, so envelopes for the SM2 token are checked by other means.
constexpr char kSm2Token[] = "VT-SM2-0001";
constexpr char kDemoPin[] = "123456";
// The signer's identity that goes into the digest an SM2 signature covers. openssl has to be given
// the same identity as the signer used, or a good signature fails to verify.
constexpr char kSm2Id[] = "1234567812345678";
constexpr int kControlReadFile = 10006;  // the suite's control cannot read a file

// Multi-byte UTF-8 text of 38 bytes, which is 52 characters in Base64. The text envelope test also
// searches the agent's log for it, so it has to be distinctive.
const std::string kChinese = "数字信封: 机密文件 张三 2024";

std::string MegabyteOfText() {
  // Each line carries the length reached so far, so no two lines are alike and a lost or repeated
  // piece shows. The first line, "第0行 envelope", is 17 bytes with its line end, so the second
  // begins "第17行". The loop stops at the first length of 1048576 or more, and the result may run
  // over by part of a line.
  std::string text;
  while (text.size() < (1u << 20)) text += "第" + std::to_string(text.size()) + "行 envelope\n";
  return text;
}

std::string Base64(const std::string& bytes) { return tarnwick::CBase64().EncodeString(bytes); }
std::string Unbase64(const std::string& text) { return tarnwick::CBase64().DecodeString(text); }

// Judges a command by its exit status alone and throws its output away. The status starts at -1,
// so a command counts as successful only if a status of 0 is really reported.
bool Succeeds(const std::string& command) {
  int status = -1;
  runCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Builds a JSON object from a list of pairs, so nested calls can write out whole requests. A name
// given twice keeps the later value.
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

// The complete answer of a file method that succeeded. Tests compare with it as a whole, so a
// member too many or too few fails as well as a wrong value. It is built once, on first use.
const Json::Value& Done() {
  static const Json::Value done =
      Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}});
  return done;
}

// Uses lstat and not stat, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Every file under a folder with its content, to see that a refused request changed nothing.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  // The iterator goes down into real folders but does not follow links to folders, so a link that
  // leads out of the folder adds one entry and not the contents of its target.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = e.path().string();
    // Links are tested first because is_regular_file follows them. In the other order a link to a
    // file would be recorded as a plain file with the target's content, and replacing the link by
    // a copy would go unseen.
    if (e.is_symlink())
      files[path] = "-> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[path] = TempMachine::readFile(path);
    else
      files[path] = "<folder>";
  }
  return files;
}

// One agent for the tests of this program, with the demo tokens, whose PIN the user types when
// they ask. The folder "trusted" is trusted in the configuration; nothing else is granted until
// the user chooses it.
class AgentFiles : public ::testing::Test {
 protected:
  // Prepares the machine before the agent runs: the configuration with its trusted folder, the
  // control, the tokens and their PINs are in place before Start. The wait at the end keeps the
  // first request from being sent before the agent listens.
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    trusted_ = agent_->machine().scratch() + "/trusted";
    std::filesystem::create_directories(trusted_);
    // The ports picked just above go into the same file as the trusted folder, and the tests later
    // send their requests to one of these ports.
    agent_->WriteConfig(ports_, "[FILE]\r\nTRUSTEDDIRS=" + trusted_ + "\r\n");
    ASSERT_TRUE(agent_->InstallControl());
    ASSERT_EQ(tokenstore::runDemoTokens(), 0);
    ASSERT_TRUE(tokendialogs::setStandingPin(kRsaToken, kDemoPin));
    ASSERT_TRUE(tokendialogs::setStandingPin(kSm2Token, kDemoPin));
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  static void TearDownTestSuite() {
    // The suite's set-up can stop before there is an agent, hence the check. Stopping has to give
    // exit status 0, so an agent that ends badly fails the suite even if its answers were right.
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
    // The stored certificates belong to this machine's tokens and must not outlast them.
    infos_.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(agent_);
    // Cleared before each test and again after it: an answer left over from a test that failed
    // halfway would otherwise be taken by a dialog of the next test.
    platform::dialog::clearQueue();
  }
  void TearDown() override { platform::dialog::clearQueue(); }

  // Sends a request without naming a page as its origin. The test of grants between pages uses
  // CallMethodFrom instead.
  static Json::Value Call(const std::string& method, const Json::Value& param) {
    return CallMethod(ports_.http, method, param);
  }
  // Looks at the code, the message and the status but not at the result, which differs from method
  // to method. Callers check the result themselves, or compare the whole answer with Done() where
  // it is fixed.
  static bool Succeeded(const Json::Value& answer) {
    return answer["ErrorCode"] == 0 && answer["ErrorMsg"] == "" && answer["Status"] == 1;
  }
  // Demands the exact message. The checks are EXPECT and not ASSERT, so loops over many cases go
  // on after a failure and report each of them.
  static void ExpectFailure(const Json::Value& answer, int code, const std::string& message) {
    EXPECT_EQ(answer["ErrorCode"], code) << answer.toStyledString();
    EXPECT_EQ(answer["ErrorMsg"], message) << answer.toStyledString();
    EXPECT_EQ(answer["Result"], 0) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0) << answer.toStyledString();
  }
  // The refusal of a path the user never granted.
  static void ExpectNotGranted(const Json::Value& answer) {
    EXPECT_EQ(answer["ErrorCode"], 8070) << answer.toStyledString();
    // rfind with position 0 can match only at the start, so the message has to begin with the text
    // of 8070 and may go on with more, such as details that vary by case.
    EXPECT_EQ(answer["ErrorMsg"].asString().rfind(tarnwick::GetErrorMsg(8070), 0), 0u)
        << answer.toStyledString();
    EXPECT_EQ(answer["Result"], 0);
    EXPECT_EQ(answer["Status"], 0);
  }

  // A certificate of a demo token as "SOF_GetCertInfo" describes it: usage 32 signs, 16 seals.
  static const Json::Value& Info(const char* serial, int usage) {
    // The map key is the serial with the usage appended, for example "VT-RSA-000116" for the
    // sealing certificate and "VT-RSA-000132" for the signing one. A reference handed out stays
    // valid while later certificates are added, because std::map does not move its entries.
    Json::Value& info = infos_[serial + std::to_string(usage)];
    if (info.isNull()) {
      tokenstore::TokenInfo token;
      EXPECT_TRUE(tokenstore::tokenInfo(serial, &token));
      // The certificate is searched by the token's label in the subject and then by key usage,
      // which separates the two certificates of one token.
      Json::Value answer = Call("SOF_GetCertInfo", Object({{"subjectContains", token.label},
                                                           {"keyUsage", usage},
                                                           {"defaultSelect", 1},
                                                           {"noCertErr", 1}}));
      EXPECT_TRUE(Succeeded(answer)) << answer.toStyledString();
      info = answer["Result"];
    }
    return info;
  }
  // The thumbprint of the sealing certificate, the form in which requests name a certificate in
  // "finger". SignFinger gives the one for signing; the two are not interchangeable.
  static std::string SealFinger(const char* serial) {
    return Info(serial, 16)["ThumbprintSHA1"].asString();
  }
  static std::string SignFinger(const char* serial) {
    return Info(serial, 32)["ThumbprintSHA1"].asString();
  }
  // The token's private key, taken out of the soft store for openssl.
  static std::string TokenKey(const char* serial, tokenstore::Usage usage) {
    // The key is read from the store's own file, past the PIN and the agent, so openssl's opening
    // of an envelope is independent of the code under test.
    return tokenstore::privateKeyFile({serial, "APP1", "CONTAINER1", usage});
  }

  // Names a file beside the trusted folder and not inside it. The agent is not granted such paths,
  // so openssl's working files go here, and the refusal tests take their outside files from here.
  static std::string Scratch(const std::string& name) {
    return agent_->machine().scratch() + "/" + name;
  }
  static std::string File(const std::string& path, const std::string& content) {
    return agent_->machine().writeFile(path, content);
  }
  static std::string ScratchFile(const std::string& name, const std::string& content) {
    return File(Scratch(name), content);
  }
  // A certificate of the agent's answers as PEM, for openssl.
  static std::string CertPem(const Json::Value& info, const std::string& name) {
    // The answers carry the certificate as Base64 of its DER form. The files are named after the
    // caller's name, so a second call with the same name writes over the first one's.
    const std::string der = ScratchFile(name + ".der", Unbase64(info["Content"].asString()));
    const std::string pem = Scratch(name + ".pem");
    Shell("openssl x509 -inform DER -in " + Quoted(der) + " -out " + Quoted(pem));
    return pem;
  }
  static std::string PublicKey(const Json::Value& info, const std::string& name) {
    // Goes by way of CertPem, since the key is to come from the certificate the agent reported and
    // not from the token store.
    const std::string pub = Scratch(name + ".pub.pem");
    Shell("openssl x509 -in " + Quoted(CertPem(info, name)) + " -noout -pubkey -out " +
          Quoted(pub));
    return pub;
  }
  // What `openssl cms -decrypt` makes of an envelope file with the RSA token's key, or "FAILED".
  static std::string OpensslOpens(const std::string& envelopeFile) {
    const std::string out = Scratch("openssl-opened.bin");
    // The output name is the same for each call. Without this removal, a failed run of openssl
    // could leave the result of an earlier one to be read as its own.
    std::filesystem::remove(out);
    // The -binary option keeps openssl from treating the content as text and changing its line
    // ends, which would spoil the comparison byte for byte.
    if (!Succeeds("openssl cms -decrypt -binary -inform DER -in " + Quoted(envelopeFile) +
                  " -inkey " + Quoted(TokenKey(kRsaToken, tokenstore::Usage::Encryption)) +
                  " -out " + Quoted(out)))
      return "FAILED";
    return TempMachine::readFile(out);
  }
  // An envelope file that `openssl cms -encrypt` seals for the RSA token's certificate.
  static void OpensslSeals(const std::string& plainFile, const std::string& envelopeFile,
                           const std::string& options = "") {
    // The recipient is fixed to the RSA token, so what this makes can be opened with that token's
    // certificate only. The options are for variants such as "-stream", which has openssl write
    // the envelope in pieces with indefinite lengths.
    Shell("openssl cms -encrypt -binary -aes256 -outform DER " + options + " -in " +
          Quoted(plainFile) + " -out " + Quoted(envelopeFile) + " " +
          Quoted(CertPem(Info(kRsaToken, 16), "rsa-recipient")));
  }
  // openssl's verdict on a PKCS#1 signature of a file.
  static bool OpensslVerifiesFile(const char* serial, const std::string& signature,
                                  const std::string& file) {
    // The token decides the digest: SM3 for the SM2 token, SHA-256 for the RSA one. SM2 also needs
    // the signer's identity, which goes to openssl as distid.
    const bool sm2 = std::string(serial) == kSm2Token;
    // The signature arrives as Base64, while openssl reads raw bytes, so it is decoded into a file
    // first. That file is written anew at each call.
    return Succeeds("openssl dgst " + std::string(sm2 ? "-sm3" : "-sha256") + " -verify " +
                    Quoted(PublicKey(Info(serial, 32), serial)) + " -signature " +
                    Quoted(ScratchFile("file-sig.bin", Unbase64(signature))) +
                    (sm2 ? std::string(" -sigopt distid:") + kSm2Id : std::string()) + " " +
                    Quoted(file));
  }

  // One agent serves all tests of the suite, and files in its folders outlast the test that made
  // them. A test that counts on a file being absent or unchanged therefore has to use names or
  // folders of its own.
  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
  static std::string trusted_;
  // Certificates already asked for, filled by Info on demand and emptied when the suite ends.
  static std::map<std::string, Json::Value> infos_;
};

std::unique_ptr<AgentInstall> AgentFiles::agent_;
Ports AgentFiles::ports_;
std::string AgentFiles::trusted_;
std::map<std::string, Json::Value> AgentFiles::infos_;

TEST_F(AgentFiles, TextEnvelopesInterworkWithOpensslCmsBothWays) {
  const Json::Value& recipient = Info(kRsaToken, 16);
  // Set anew in each round, so after the loop it marks the log before the two openings of the
  // megabyte round, one by thumbprint and one by certificate. The wait at the end asks for two
  // records from there.
  std::size_t logBefore = 0;  // before the last two openings
  // A short text and one of more than a megabyte, so that both a single small piece and a long
  // content pass through sealing and opening.
  for (const std::string& data : {kChinese, MegabyteOfText()}) {
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    Json::Value sealed =
        Call("SOF_EnvSealString", Object({{"data", data}, {"finger", SealFinger(kRsaToken)}}));
    ASSERT_TRUE(Succeeded(sealed)) << sealed["ErrorMsg"];
    const Json::Value& r = sealed["Result"];
    // JsonCpp gives the names in sorted order, so the expected list is alphabetical. Comparing the
    // full list also catches a member too many.
    EXPECT_EQ(r.getMemberNames(),
              (std::vector<std::string>{"base64Data", "cert", "envData", "finger"}));
    EXPECT_EQ(r["base64Data"], Base64(data));
    EXPECT_EQ(r["cert"], recipient["Content"]);
    EXPECT_EQ(r["finger"], SealFinger(kRsaToken));
    // What is sealed is the data's Base64 text.
    const std::string envelope = ScratchFile("agent.env", Unbase64(r["envData"].asString()));
    EXPECT_EQ(OpensslOpens(envelope), Base64(data));

    logBefore = agent_->LogText().size();
    Json::Value opened = Call("SOF_EnvOpenString",
                              Object({{"data", r["envData"]}, {"finger", SealFinger(kRsaToken)}}));
    // A failed answer may hold the megabyte of data, so the message is cut to its first 400 bytes.
    ASSERT_TRUE(Succeeded(opened)) << opened.toStyledString().substr(0, 400);
    EXPECT_EQ(opened["Result"].getMemberNames(),
              (std::vector<std::string>{"base64Data", "cert", "envData", "finger"}));
    // On opening, "envData" holds the plain text, whereas in the answer to sealing it holds the
    // envelope.
    EXPECT_EQ(opened["Result"]["envData"], data);
    EXPECT_EQ(opened["Result"]["base64Data"], Base64(data));
    EXPECT_EQ(opened["Result"]["cert"], recipient["Content"]);

    // openssl seals the Base64 text for the token's certificate; the agent opens it, named by
    // its content this time.
    const std::string byOpenssl = Scratch("openssl.env");
    // The Base64 text is sealed and not the data itself, because the agent decodes what it finds
    // in a text envelope. Its "envData" then has to be the data again.
    OpensslSeals(ScratchFile("content.b64", Base64(data)), byOpenssl);
    Json::Value theirs =
        Call("SOF_EnvOpenString", Object({{"data", Base64(TempMachine::readFile(byOpenssl))},
                                          {"cert", recipient["Content"]}}));
    ASSERT_TRUE(Succeeded(theirs)) << theirs.toStyledString().substr(0, 400);
    EXPECT_EQ(theirs["Result"]["envData"], data);
    // The request named the certificate by content, yet the answer has to give its thumbprint.
    EXPECT_EQ(theirs["Result"]["finger"], SealFinger(kRsaToken));
  }
  // Neither the opened texts nor their Base64 form reached the log.
  std::string log;
  ASSERT_TRUE(
      agent_->WaitForRecord("Function:CParseRequest::SOF_EnvOpen | succeeded", logBefore, &log, 2));
  // Both forms are searched for, since the Base64 text is what the envelope holds and could be
  // logged in place of the plain text.
  EXPECT_EQ(log.find(kChinese), std::string::npos);
  EXPECT_EQ(log.find(Base64(kChinese)), std::string::npos);
}

TEST_F(AgentFiles, EmptyTextsAndEnvelopesThatDoNotOpen) {
  // An empty text is no text to seal; an envelope of nothing opens to nothing, which is a
  // failed opening, answered with the text envelopes' code and the opening's own text.
  ExpectFailure(Call("SOF_EnvSealString", Object({{"finger", SealFinger(kRsaToken)}})), 8008,
                tarnwick::GetErrorMsg(8008));
  // No certificate is named and no dialog answer is queued, yet the answer is 8008 and not the
  // 8004 of a cancelled choice. The empty text is thus refused before a certificate is asked for.
  ExpectFailure(Call("SOF_EnvSealString", Object({{"data", ""}})), 8008,
                tarnwick::GetErrorMsg(8008));
  ExpectFailure(Call("SOF_EnvOpenString", Object({{"data", ""}})), 8008,
                tarnwick::GetErrorMsg(8008));
  const std::string empty = Scratch("empty.env");
  // openssl makes this envelope because the agent refuses to seal an empty text. The envelope
  // itself is sound and its key opens, so what fails here is the empty content alone.
  OpensslSeals(ScratchFile("empty.txt", ""), empty);
  ExpectFailure(Call("SOF_EnvOpenString", Object({{"data", Base64(TempMachine::readFile(empty))},
                                                  {"finger", SealFinger(kRsaToken)}})),
                8012, "env open empty");

  // What cannot be opened is answered with the control's own code and explanation.
  Json::Value sm2Sealed =
      Call("SOF_EnvSealString", Object({{"data", kChinese}, {"finger", SealFinger(kSm2Token)}}));
  ASSERT_TRUE(Succeeded(sm2Sealed)) << sm2Sealed.toStyledString();
  // The last bit of the padding changes with the matching bit of the cipher block before it:
  // the padding no longer holds.
  std::string spoiled = Unbase64(sm2Sealed["Result"]["envData"].asString());
  const auto encrypted = asn1Find(asn1Lines(ScratchFile("sm2-text.env", spoiled)), 4, "cont [ 0 ]");
  // The index below relies on exactly one encrypted content being found at this depth.
  ASSERT_EQ(encrypted.size(), 1u);
  // The text's 52 Base64 characters need 12 bytes of padding to fill four blocks of 16, so the
  // cipher text has 64 bytes. Index 64 - 17 = 47 is the last byte of the third block. In CBC mode
  // the changed bit turns the last plain byte from 0C into 0D, which then asks for 13 padding
  // bytes that are not there.
  spoiled[encrypted[0].offset + encrypted[0].header + encrypted[0].length - 17] ^= 1;
  const struct {
    const char* what;
    std::string envelope;
    int code;
  } cases[] = {
      {"not an envelope", Base64("no envelope at all"), 10050},
      {"for another certificate", sm2Sealed["Result"]["envData"].asString(), 10051},
      {"damaged", Base64(spoiled), 10008},
  };
  // The damaged envelope was sealed for the SM2 token and has to be opened with it, so that the
  // damage and not the certificate is the cause. The other two name the RSA token, which for the
  // untouched SM2 envelope is the wrong recipient.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json::Value answer =
        Call("SOF_EnvOpenString",
             Object({{"data", c.envelope},
                     {"finger", std::string(c.what) == "damaged" ? SealFinger(kSm2Token)
                                                                 : SealFinger(kRsaToken)}}));
    EXPECT_EQ(answer["ErrorCode"], c.code) << answer.toStyledString();
    EXPECT_NE(answer["ErrorMsg"], "");
    EXPECT_EQ(answer["Status"], 0);
  }

  // Without a certificate the user chooses one; cancelling the choice is 8004.
  ASSERT_TRUE(tokendialogs::queueAnswer(SealFinger(kRsaToken)));
  // This request uses up the one queued answer. The same request further down finds the queue
  // empty, and its dialog counts as cancelled.
  Json::Value chosen = Call("SOF_EnvSealString", Object({{"data", "abc"}}));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();
  EXPECT_EQ(chosen["Result"]["finger"], SealFinger(kRsaToken));
  EXPECT_EQ(chosen["Result"]["cert"], Info(kRsaToken, 16)["Content"]);
  ExpectFailure(Call("SOF_EnvSealString", Object({{"data", "abc"}})), 8004,
                tarnwick::GetErrorMsg(8004));
}

TEST_F(AgentFiles, Sm2EnvelopesRoundTripAndTheirContentKeyOpensWithPkeyutl) {
  for (const std::string& data : {kChinese, MegabyteOfText()}) {
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    Json::Value sealed =
        Call("SOF_EnvSealString", Object({{"data", data}, {"finger", SealFinger(kSm2Token)}}));
    ASSERT_TRUE(Succeeded(sealed)) << sealed["ErrorMsg"];
    const std::string der = Unbase64(sealed["Result"]["envData"].asString());
    // The depths used below follow the nesting of the envelope: the content type is at 1, the
    // encrypted content at 4, the encrypted key and the IV at 5, the key's algorithm at 6.
    const auto lines = asn1Lines(ScratchFile("sm2.env", der));
    ASSERT_FALSE(asn1Find(lines, 1, "OBJECT").empty());
    // The national identifier for enveloped data, in place of the PKCS#7 one. The algorithm
    // checked next is SM2 encryption.
    EXPECT_EQ(asn1Find(lines, 1, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.3");
    const auto keyAlgorithm = asn1Find(lines, 6, "OBJECT");
    ASSERT_FALSE(keyAlgorithm.empty());
    EXPECT_EQ(keyAlgorithm.back().value, "1.2.156.10197.1.301.3");

    // The content key opens with the token's SM2 key, and with it the sealed Base64 text.
    const auto octets = asn1Find(lines, 5, "OCTET STRING");  // the encrypted key, the IV
    const auto content = asn1Find(lines, 4, "cont [ 0 ]");
    // The encrypted key lies in the recipient's part and the IV in the parameters of the content's
    // cipher. Both are octet strings at the same depth, so they are told apart by order: the
    // recipient comes first in the encoding.
    ASSERT_EQ(octets.size(), 2u);
    ASSERT_EQ(content.size(), 1u);
    const std::string keyFile = Scratch("sm2-content-key.bin");
    Shell("openssl pkeyutl -decrypt -inkey " +
          Quoted(TokenKey(kSm2Token, tokenstore::Usage::Encryption)) + " -in " +
          Quoted(ScratchFile("sm2-wrapped-key.bin", octets[0].content(der))) + " -out " +
          Quoted(keyFile));
    const std::string key = TempMachine::readFile(keyFile);
    // SM4 has a key of 128 bits, so anything but 16 bytes means that the wrong field was
    // unwrapped.
    ASSERT_EQ(key.size(), 16u);
    const std::string plain = Scratch("sm2-plain.out");
    // openssl takes the key and the IV as hexadecimal text and removes the padding itself, so its
    // output can be compared with the Base64 text as it stands.
    Shell("openssl enc -d -sm4-cbc -K " + Hex(key) + " -iv " + Hex(octets[1].content(der)) +
          " -in " + Quoted(ScratchFile("sm2-content.bin", content[0].content(der))) + " -out " +
          Quoted(plain));
    EXPECT_EQ(TempMachine::readFile(plain), Base64(data));

    Json::Value opened =
        Call("SOF_EnvOpenString",
             Object({{"data", sealed["Result"]["envData"]}, {"finger", SealFinger(kSm2Token)}}));
    ASSERT_TRUE(Succeeded(opened)) << opened["ErrorMsg"];
    EXPECT_EQ(opened["Result"]["envData"], data);
  }
}

TEST_F(AgentFiles, FileEnvelopesInterworkWithOpensslBothWays) {
  // The length is 3 bytes over a multiple of 16, so the last cipher block is partly filled.
  std::string content(300 * 1024 + 3, '\0');
  // The product's low 11 bits run through all 2048 values, and the shift keeps the upper 8 of
  // them, so each of the 256 byte values occurs. Zero bytes and line ends have to survive the way
  // through as well.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char((i * 7919) >> 3);
  const std::string plain = File(trusted_ + "/合同.pdf", content);
  const std::string sealed = trusted_ + "/合同.pdf.env", opened = trusted_ + "/合同-opened.pdf";
  const struct {
    const char* seal;
    const char* open;
    const char* opensslOptions;
  } pairs[] = {{"SOF_EnvSealFile", "SOF_EnvOpenFile", ""},
               {"SOF_ExtSealFile", "SOF_ExtOpenFile", "-stream"}};
  // Both pairs of methods have to meet the same demands. For the second, openssl's envelope is
  // made with "-stream", so that opening also has to cope with indefinite lengths.
  for (const auto& p : pairs) {
    for (const char* token : {kRsaToken, kSm2Token}) {
      SCOPED_TRACE(std::string(p.seal) + " " + token);
      // Without the removal, the output of the round before, which has the same content, could
      // pass for this round's.
      std::filesystem::remove(opened);
      const Json::Value seal = Object(
          {{"srcFile", plain}, {"dstFile", sealed}, {"finger", SealFinger(token)}, {"alg", ""}});
      // From the second round on the sealed file is already there. In a trusted folder an existing
      // destination is written over, and the openings that follow show that it holds the new
      // envelope.
      EXPECT_EQ(Call(p.seal, seal), Done());
      // The openssl helper holds the RSA token's key only, so the SM2 envelope is checked here by
      // the agent's own opening.
      if (token == std::string(kRsaToken)) {
        EXPECT_EQ(OpensslOpens(sealed), content);
      }
      EXPECT_EQ(
          Call(p.open,
               Object({{"srcFile", sealed}, {"dstFile", opened}, {"finger", SealFinger(token)}})),
          Done());
      EXPECT_EQ(TempMachine::readFile(opened), content);
      struct stat st {};
      ASSERT_EQ(::stat(opened.c_str(), &st), 0);
      // The mask 0077 keeps the permission bits of group and others: mode 0600 gives 0, while 0644
      // would give 0044 and fail.
      EXPECT_EQ(st.st_mode & 0077, 0u) << "opened content is its owner's alone";
    }
    // openssl seals, the agent opens; the user chooses the certificate.
    SCOPED_TRACE(std::string(p.open) + " of openssl's envelope");
    OpensslSeals(plain, sealed, p.opensslOptions);
    std::filesystem::remove(opened);
    ASSERT_TRUE(tokendialogs::queueAnswer(SealFinger(kRsaToken)));
    // The request names no certificate, so the answer queued just before is what the dialog
    // returns.
    EXPECT_EQ(Call(p.open, Object({{"srcFile", sealed}, {"dstFile", opened}})), Done());
    EXPECT_EQ(TempMachine::readFile(opened), content);
  }

  // Required paths: 8008, and the control is not asked.
  for (const char* method :
       {"SOF_EnvSealFile", "SOF_EnvOpenFile", "SOF_ExtSealFile", "SOF_ExtOpenFile"}) {
    SCOPED_TRACE(method);
    // A missing destination, an empty one and a missing source, in this order. None of them names
    // a certificate and no answer is queued, so 8008 has to come before any choice of one.
    for (const Json::Value& param :
         {Object({{"srcFile", plain}}), Object({{"srcFile", plain}, {"dstFile", ""}}),
          Object({{"dstFile", sealed}})}) {
      ExpectFailure(Call(method, param), 8008, tarnwick::GetErrorMsg(8008));
    }
  }
}

TEST_F(AgentFiles, FailedFileEnvelopesLeaveNoDestination) {
  // A folder of its own, so that the snapshots hold the files of this test and nothing the others
  // leave in the trusted folder.
  const std::string folder = trusted_ + "/failures";
  const std::string plain = File(folder + "/plain.bin", std::string(100000, 'p'));
  const std::string sealed = folder + "/sealed.env";
  ASSERT_EQ(
      Call("SOF_ExtSealFile",
           Object({{"srcFile", plain}, {"dstFile", sealed}, {"finger", SealFinger(kRsaToken)}})),
      Done());
  std::string spoiled = TempMachine::readFile(sealed);
  // 100000 bytes are 6250 full blocks of 16, so a padded block cipher adds a last block of padding
  // alone. The changed byte lies in the block before it, and in CBC mode the change carries over
  // into the padding. Such damage shows only at the end, when the rest has been decrypted, which
  // is when a partial output could be left behind.
  spoiled[spoiled.size() - 30] ^= 1;
  const std::string damaged = File(folder + "/damaged.env", spoiled);
  const std::string kept = File(folder + "/kept.out", "what was there");
  const struct {
    const char* method;
    std::string src;
    const char* finger;
    int code;
  } cases[] = {
      {"SOF_ExtOpenFile", damaged, kRsaToken, 10008},
      {"SOF_EnvOpenFile", damaged, kRsaToken, 10008},
      {"SOF_EnvOpenFile", sealed, kSm2Token, 10051},
      {"SOF_ExtOpenFile", plain, kRsaToken, 10050},
      // A missing source inside the trusted folder is the control's to find missing.
      {"SOF_EnvSealFile", folder + "/missing.bin", kRsaToken, kControlReadFile},
      {"SOF_ExtSealFile", folder, kRsaToken, 8070},
  };
  const auto before = Snapshot(folder);
  for (const auto& c : cases) {
    // Each failure is tried with a destination that does not exist and with one that does: the
    // first must not appear and the second must keep its content.
    for (const std::string& dst : {folder + "/fresh.out", kept}) {
      SCOPED_TRACE(std::string(c.method) + " " + c.src + " to " + dst);
      const Json::Value answer =
          Call(c.method,
               Object({{"srcFile", c.src}, {"dstFile", dst}, {"finger", SealFinger(c.finger)}}));
      EXPECT_EQ(answer["ErrorCode"], c.code) << answer.toStyledString();
      EXPECT_NE(answer["ErrorMsg"], "");
      EXPECT_EQ(answer["Status"], 0);
      // The snapshot covers the whole folder, so a temporary file left beside the destination
      // fails this as well. It is taken after every case, so the failure names the case that
      // caused it.
      EXPECT_EQ(Snapshot(folder), before);
    }
  }
  // The agent's own file decryption leaves nothing behind either.
  const std::string key = "0123456789abcdeffedcba9876543210";
  const Json::Value answer =
      Call("SOF_DecryptFile",
           Object({{"srcFile", damaged}, {"dstFile", folder + "/fresh.out"}, {"key", key}}));
  // The exact code is left open; what matters here is that the request fails and the folder stays
  // as it was.
  EXPECT_NE(answer["ErrorCode"], 0);
  EXPECT_EQ(Snapshot(folder), before);
}

// The agent's peak resident memory, from /proc/<pid>/status, with the peak set back to the
// present size before the operations measured.
long AgentMemoryKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // A line looks like "VmRSS:" followed by blanks, a number and "kB". The field's name and the
  // colon are skipped, and stol passes over the blanks and stops after the number. If the process
  // or the field is not there, the result is -1.
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

TEST_F(AgentFiles, AGibibyteStreamsThroughTheAgentWithBoundedMemory) {
  const std::string big = trusted_ + "/big.iso", sealed = trusted_ + "/big.env",
                    opened = trusted_ + "/big.out";
  {
    // Sparse: it takes no disk. A few bytes that are not zero, at both ends and in the middle.
    std::ofstream f(big, std::ios::binary);
    // Seeking past the end before writing leaves a hole that reads as zeros. The last three bytes
    // start at 2^30 - 3, so the file ends at exactly 2^30, as is asserted below.
    f << "begin";
    f.seekp((std::streamoff(1) << 29) + 11);
    f << "middle";
    f.seekp((std::streamoff(1) << 30) - 3);
    f << "end";
  }
  ASSERT_EQ(std::filesystem::file_size(big), std::uintmax_t(1) << 30);
  // A failed ASSERT returns from the test at once, so the removal is left to a destructor. The two
  // outputs take real disk space, about a gibibyte each. Removing a file that was never made is no
  // error.
  struct Cleanup {
    std::vector<std::string> files;
    ~Cleanup() {
      for (const std::string& f : files) std::filesystem::remove(f);
    }
  } cleanup{{big, sealed, opened}};
  {
    // Writing 5 to clear_refs makes Linux set the peak, VmHWM, back to the present size; otherwise
    // a peak from an earlier test would be measured. The braces close the stream, so the write is
    // done before the memory is read.
    std::ofstream reset("/proc/" + std::to_string(agent_->pid()) + "/clear_refs");
    reset << "5";
  }
  const long before = AgentMemoryKb(agent_->pid(), "VmRSS");
  // Catches the -1 of a field that could not be read, which would make the figures meaningless.
  ASSERT_GT(before, 0);
  // How long a gibibyte takes is the benchmark's matter: the answer is waited for as long as
  // the test may run.
  const int wait = 300;
  ASSERT_EQ(
      CallMethod(ports_.http, "SOF_ExtSealFile",
                 Object({{"srcFile", big}, {"dstFile", sealed}, {"finger", SealFinger(kRsaToken)}}),
                 wait),
      Done());
  ASSERT_EQ(
      CallMethod(
          ports_.http, "SOF_ExtOpenFile",
          Object({{"srcFile", sealed}, {"dstFile", opened}, {"finger", SealFinger(kRsaToken)}}),
          wait),
      Done());
  // Read once after both operations, so it covers the higher of the two.
  const long peak = AgentMemoryKb(agent_->pid(), "VmHWM");
  std::printf(
      "[figure] a gibibyte sealed and opened: the agent's peak RSS %ld MB (%ld MB before)\n",
      peak / 1024, before / 1024);
  // A sanitizer's own bookkeeping adds to the resident memory, so the limit of 65536 kB is checked
  // only in plain builds. It is far below the file's size, so holding the content in memory would
  // exceed it.
  if (!kAgentSanitized) {
    EXPECT_LT(peak, 64 * 1024) << "the agent's peak resident memory, kB (" << before
                               << " kB before)";
  }
  // The envelope holds the whole content and its own structure, so it has to be larger than the
  // plain file.
  EXPECT_GT(std::filesystem::file_size(sealed), std::uintmax_t(1) << 30);
  // cmp compares the two files from disk, so the test does not have to load two gibibytes.
  EXPECT_TRUE(Succeeds("cmp -s " + Quoted(big) + " " + Quoted(opened)));
}

TEST_F(AgentFiles, FileSignaturesVerifyWithOpensslDgstAndAChangedByteIsRefused) {
  // The length is no multiple of a hash block, so the end of the file is a part block.
  std::string content(200 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char((i * 131) ^ (i >> 9));
  const std::string file = File(trusted_ + "/报表.xlsx", content);
  std::string changedContent = content;
  // One bit in the middle changes while the size stays the same, so only reading the whole content
  // can tell the two files apart.
  changedContent[content.size() / 2] ^= 1;
  const std::string changed = File(trusted_ + "/报表-changed.xlsx", changedContent);
  for (const char* token : {kRsaToken, kSm2Token}) {
    SCOPED_TRACE(token);
    // "defaultSelect" is given as a text on purpose: with a thumbprint in the request it has to
    // make no difference.
    Json::Value signedFile = Call(
        "SOF_Pkcs1File",
        Object({{"srcFile", file}, {"finger", SignFinger(token)}, {"defaultSelect", "ignored"}}));
    ASSERT_TRUE(Succeeded(signedFile)) << signedFile.toStyledString();
    const Json::Value& r = signedFile["Result"];
    EXPECT_EQ(r.getMemberNames(), (std::vector<std::string>{"cert", "finger", "signData"}));
    EXPECT_EQ(r["cert"], Info(token, 32)["Content"]);
    EXPECT_EQ(r["finger"], SignFinger(token));
    const std::string signature = r["signData"].asString();
    EXPECT_TRUE(OpensslVerifiesFile(token, signature, file));
    // Shows that openssl's verdict depends on the content, so that the success just above means
    // something.
    EXPECT_FALSE(OpensslVerifiesFile(token, signature, changed));

    EXPECT_EQ(
        Call("SOF_Pkcs1FileVerify",
             Object({{"srcFile", file}, {"signData", signature}, {"finger", SignFinger(token)}})),
        Done());
    // Names the certificate by content, while the accepted signature above named it by thumbprint,
    // so both ways are used in verification.
    ExpectFailure(Call("SOF_Pkcs1FileVerify", Object({{"srcFile", changed},
                                                      {"signData", signature},
                                                      {"cert", Info(token, 32)["Content"]}})),
                  10016, "the signature does not verify");
    // No signature is no 8008 and no success: the control's refusal.
    ExpectFailure(
        Call("SOF_Pkcs1FileVerify", Object({{"srcFile", file}, {"finger", SignFinger(token)}})),
        10015, "the signature cannot be read");
  }
  // The source alone: the user chooses the certificate, and the answer names it.
  ASSERT_TRUE(tokendialogs::queueAnswer(SignFinger(kRsaToken)));
  // Only one answer is queued, and the thumbprint in the result shows that the dialog's choice was
  // the one used.
  Json::Value chosen = Call("SOF_Pkcs1File", Object({{"srcFile", file}}));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();
  EXPECT_EQ(chosen["Result"]["finger"], SignFinger(kRsaToken));
  EXPECT_EQ(chosen["Result"]["cert"], Info(kRsaToken, 32)["Content"]);
  EXPECT_TRUE(OpensslVerifiesFile(kRsaToken, chosen["Result"]["signData"].asString(), file));
  ExpectFailure(Call("SOF_Pkcs1File", Object({{"finger", SignFinger(kRsaToken)}})), 8008,
                tarnwick::GetErrorMsg(8008));
}

TEST_F(AgentFiles, Sm2SignedDataFollowsTheNationalSyntaxAndVerifiesWithOpenssl) {
  const std::string data = "SM2 签名数据: 合同编号 2024-117";
  // With -r openssl puts the digest first on the line, and cut takes it up to the first blank. It
  // serves below as the expected digest in the signed attributes.
  const std::string sm3 = Shell("openssl dgst -sm3 -r " +
                                Quoted(ScratchFile("sm2-data.txt", data)) + " | cut -d' ' -f1");
  const std::string pub = PublicKey(Info(kSm2Token, 32), "sm2-signer");
  // Attached and detached signatures have the same structure apart from the content, so one set of
  // checks serves both.
  for (int detach : {0, 1}) {
    SCOPED_TRACE(detach ? "detached" : "attached");
    Json::Value answer =
        Call("SOF_Pkcs7String",
             Object({{"data", data}, {"finger", SignFinger(kSm2Token)}, {"detach", detach}}));
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    EXPECT_EQ(answer["Result"]["cert"], Info(kSm2Token, 32)["Content"]);
    const std::string signature = answer["Result"]["signData"].asString();
    const std::string der = Unbase64(signature);
    const auto lines = asn1Lines(ScratchFile("sm2.p7", der));

    // The national content types of signed data and of data, SM3 and SM2 with SM3.
    ASSERT_FALSE(asn1Find(lines, 1, "OBJECT").empty());
    EXPECT_EQ(asn1Find(lines, 1, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.2");
    ASSERT_FALSE(asn1Find(lines, 4, "OBJECT").empty());
    EXPECT_EQ(asn1Find(lines, 4, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.1");
    // At this depth lie the set of digest algorithms and the set of signers, in this order, so the
    // second one is where the signer's part begins.
    ASSERT_EQ(asn1Find(lines, 3, "SET").size(), 2u);
    // Searching from there on keeps the certificate, which comes earlier and has objects and octet
    // strings of its own, out of the results below.
    const auto signerInfo = asn1After(lines, asn1Find(lines, 3, "SET")[1].offset);
    const auto algorithms = asn1Find(signerInfo, 6, "OBJECT");
    // The digest algorithm stands before the signed attributes and the signature algorithm after
    // them, so the order of the encoding tells them apart.
    ASSERT_EQ(algorithms.size(), 2u);
    EXPECT_EQ(algorithms[0].value, "sm3");
    EXPECT_EQ(algorithms[1].value, "SM2-with-SM3");
    // The plain text has to be found in the encoded message when it is attached and must not be
    // there when it is detached.
    EXPECT_EQ(der.find(data) != std::string::npos, detach == 0);

    // The signature is SM2 (SM3, the default identity) over the signed attributes, which carry
    // the SM3 digest of the data.
    const auto attributes = asn1Find(signerInfo, 5, "cont [ 0 ]");
    const auto octets = asn1Find(signerInfo, 5, "OCTET STRING");
    ASSERT_EQ(attributes.size(), 1u);
    ASSERT_EQ(octets.size(), 1u);
    std::string signedAttributes = attributes[0].whole(der);
    // In the message the attributes carry the implicit tag [0], byte A0, but the signature covers
    // them under the tag of a SET, 31. Length and content are the same in both forms, so replacing
    // the first byte is enough. With A0 left in place openssl would refuse a good signature.
    signedAttributes[0] = '\x31';  // signed as a SET OF
    const std::string attributesFile = ScratchFile("sm2-attributes.der", signedAttributes);
    // Counted from the set itself, the value of an attribute lies at depth 3. The message digest
    // is the one value there that is an octet string.
    const auto digests = asn1Find(asn1Lines(attributesFile), 3, "OCTET STRING");
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(Hex(digests[0].content(signedAttributes)), sm3);
    const std::string pkeyutl =
        "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:" + std::string(kSm2Id) +
        " -pubin -inkey " + Quoted(pub) + " -sigfile " +
        Quoted(ScratchFile("sm2-sig.bin", octets[0].content(der))) + " -in ";
    // With -rawin openssl hashes the attributes itself, using the identity given as distid, so no
    // digest has to be worked out in the test.
    EXPECT_TRUE(Succeeds(pkeyutl + Quoted(attributesFile)));
    std::string changedAttributes = signedAttributes;
    changedAttributes.back() ^= 1;
    EXPECT_FALSE(Succeeds(pkeyutl + Quoted(ScratchFile("sm2-changed.der", changedAttributes))));

    // The agent's verification accepts it and gives the content and the signer.
    Json::Value verifyParam = Object({{"signData", signature}});
    // A detached signature does not hold the content, so the request has to supply it. The answer
    // gives it back in both cases.
    if (detach) {
      verifyParam["detach"] = 1;
      verifyParam["data"] = data;
    }
    Json::Value verified = Call("SOF_Pkcs7Verify", verifyParam);
    ASSERT_TRUE(Succeeded(verified)) << verified.toStyledString();
    EXPECT_EQ(verified["Result"]["data"], data);
    EXPECT_EQ(verified["Result"]["cert"], Info(kSm2Token, 32)["Content"]);

    // One changed byte, of the signed attributes, of the signature or of the content, fails.
    std::vector<Json::Value> broken;
    std::string d = der;
    // The last byte of the attributes belongs to a value and not to a tag or a length, so the
    // message can still be read and only the signature fails.
    d[attributes[0].offset + attributes[0].header + attributes[0].length - 1] ^= 1;
    broken.push_back(verifyParam);
    broken.back()["signData"] = Base64(d);
    d = der;
    // The signature is a sequence of two integers. Their headers take up the first few bytes, so
    // byte 10 lies within the first number: the structure stays readable and the answer is 10016,
    // not 10015.
    d[octets[0].offset + octets[0].header + 10] ^= 1;
    broken.push_back(verifyParam);
    broken.back()["signData"] = Base64(d);
    broken.push_back(verifyParam);
    if (detach) {
      std::string other = data;
      // Turns the "M" of "SM2" (4D) into "m" (6D). The length stays the same, so the digest is
      // what has to notice it.
      other[1] ^= 0x20;
      broken.back()["data"] = other;
    } else {
      d = der;
      // The same change as for detached data, made inside the message, where the text begins at
      // the position that find returns.
      d[der.find(data) + 1] ^= 0x20;
      broken.back()["signData"] = Base64(d);
    }
    for (const Json::Value& param : broken) {
      ExpectFailure(Call("SOF_Pkcs7Verify", param), 10016, "the signature does not verify");
    }
  }
}

TEST_F(AgentFiles, PathsTheUserNeverGrantedAreRefusedAndNothingIsTouched) {
  const std::string outside = Scratch("elsewhere");
  const std::string letter = File(outside + "/letter.txt", "a letter of the user");
  const std::string existing = File(outside + "/existing.env", "keep me");
  const std::string inside = File(trusted_ + "/refusals/inside.txt", "inside");
  const std::string refusals = trusted_ + "/refusals";
  // Three links with ways out of the trusted folder: to an existing file, to a file that does not
  // exist yet and to a folder. A check of the path's text alone would accept each of them.
  std::filesystem::create_symlink(letter, refusals + "/link-out.txt");
  std::filesystem::create_symlink(outside + "/made-through-link", refusals + "/dangling.env");
  std::filesystem::create_symlink(outside, refusals + "/folder-out");
  const std::string key = "0123456789abcdeffedcba9876543210";
  const std::string sealFinger = SealFinger(kRsaToken), signFinger = SignFinger(kRsaToken);

  const struct {
    const char* method;
    Json::Value param;
  } cases[] = {
      // Never granted, for reading or for writing.
      {"SOF_EnvSealFile", Object({{"srcFile", letter}, {"dstFile", refusals + "/new.env"}})},
      {"SOF_EnvSealFile", Object({{"srcFile", inside}, {"dstFile", outside + "/new.env"}})},
      {"SOF_EnvSealFile", Object({{"srcFile", inside}, {"dstFile", existing}})},
      {"SOF_EnvOpenFile", Object({{"srcFile", existing}, {"dstFile", refusals + "/new.txt"}})},
      {"SOF_EnvOpenFile", Object({{"srcFile", inside}, {"dstFile", letter}})},
      {"SOF_ExtSealFile", Object({{"srcFile", letter}, {"dstFile", refusals + "/new.env"}})},
      {"SOF_ExtOpenFile", Object({{"srcFile", inside}, {"dstFile", outside + "/new.txt"}})},
      {"SOF_Pkcs1File", Object({{"srcFile", letter}, {"finger", signFinger}})},
      {"SOF_Pkcs1FileVerify", Object({{"srcFile", letter}, {"signData", "c2ln"}})},
      {"SOF_HashFile", Object({{"srcFile", letter}})},
      {"SOF_EncryptFile",
       Object({{"srcFile", letter}, {"dstFile", refusals + "/x"}, {"key", key}})},
      {"SOF_EncryptFile", Object({{"srcFile", inside}, {"dstFile", existing}, {"key", key}})},
      {"SOF_DecryptFile",
       Object({{"srcFile", existing}, {"dstFile", refusals + "/y"}, {"key", key}})},
      {"SOF_DecryptFile", Object({{"srcFile", inside}, {"dstFile", outside + "/y"}, {"key", key}})},
      // Ways out of the trusted folder.
      {"SOF_HashFile", Object({{"srcFile", refusals + "/../../elsewhere/letter.txt"}})},
      {"SOF_HashFile", Object({{"srcFile", "elsewhere/letter.txt"}})},
      {"SOF_HashFile", Object({{"srcFile", "..\\elsewhere\\letter.txt"}})},
      {"SOF_HashFile", Object({{"srcFile", "\\elsewhere\\letter.txt"}})},
      {"SOF_Pkcs1File", Object({{"srcFile", refusals + "/link-out.txt"}, {"finger", signFinger}})},
      {"SOF_HashFile", Object({{"srcFile", refusals + "/folder-out/letter.txt"}})},
      {"SOF_EnvSealFile",
       Object(
           {{"srcFile", inside}, {"dstFile", refusals + "/dangling.env"}, {"finger", sealFinger}})},
      {"SOF_EnvSealFile", Object({{"srcFile", inside},
                                  {"dstFile", refusals + "/folder-out/new.env"},
                                  {"finger", sealFinger}})},
      {"SOF_EncryptFile",
       Object({{"srcFile", inside}, {"dstFile", refusals + "/link-out.txt"}, {"key", key}})},
      // The trusted folder itself is no file.
      {"SOF_HashFile", Object({{"srcFile", trusted_}})},
  };
  // A certificate answer waits: no certificate dialog may come up for a refused request.
  ASSERT_TRUE(tokendialogs::queueAnswer(sealFinger));
  // Taken once the links are made, so both snapshots include them, and a link replaced by a file
  // would show as a difference.
  const auto outsideBefore = Snapshot(outside), trustedBefore = Snapshot(refusals);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param.toStyledString());
    ExpectNotGranted(Call(c.method, c.param));
  }
  // The certificate answer is still in the queue, so no request got as far as a certificate dialog
  // before its path was refused.
  EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);
  EXPECT_EQ(Snapshot(outside), outsideBefore);
  EXPECT_EQ(Snapshot(refusals), trustedBefore);
  // Writing through the dangling link would have created this file outside the trusted folder.
  EXPECT_FALSE(Exists(outside + "/made-through-link"));
}

// A file that is not there inside a trusted folder is the control's read failure, not a path
// the user must grant.
TEST_F(AgentFiles, AGrantServesOnlyThePageWhoseDialogMadeItAndNoOutputWritesOverItsSource) {
  const std::string pageA = "https://ca.example", pageB = "https://evil.example";
  // A folder on the machine's drive C, outside the trusted one, so the dialog is the only source
  // of a grant for it.
  const std::string folder = agent_->machine().root() + "/drive_c/users/Holder/Letters";
  const std::string letter = File(folder + "/letter.txt", std::string(50000, 'l'));
  const std::string kept = File(folder + "/kept.txt", "what was there");
  std::filesystem::create_symlink(letter, folder + "/alias.txt");
  // A hard link has a real path of its own and is no symbolic link, so resolving paths does not
  // show that it is the source. Only the identity of the file itself does.
  std::filesystem::create_hard_link(letter, folder + "/hard.txt");
  const std::string key = "0123456789abcdeffedcba9876543210",
                    iv = "000102030405060708090a0b0c0d0e0f";
  // All fields are the same in each call except the page, the method, the paths and the key. What
  // differs between two answers is thus due to one of these.
  const auto cipher = [&](const std::string& origin, const char* method, const std::string& src,
                          const std::string& dst, const std::string& withKey) {
    return CallMethodFrom(
        ports_.http, origin, method,
        Object({{"srcFile", src}, {"dstFile", dst}, {"alg", "SM4"}, {"key", withKey}, {"iv", iv}}));
  };
  ASSERT_TRUE(platform::dialog::queuePath(folder));
  const Json::Value chosen =
      CallMethodFrom(ports_.http, pageA, "SOF_SelectFolderDialog", Object({{"title", "选择"}}));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();

  // Another page and a local program are not granted what A's dialog granted.
  const auto before = Snapshot(folder);
  // The empty text stands for a caller without a page, such as a local program.
  for (const std::string& other : {pageB, std::string()}) {
    SCOPED_TRACE(other);
    // The refused requests are ones page A may make: the same encryption by A succeeds further
    // down, so what differs is who asks.
    ExpectNotGranted(cipher(other, "SOF_EncryptFile", letter, folder + "/letter.enc", key));
    ExpectNotGranted(
        CallMethodFrom(ports_.http, other, "SOF_HashFile", Object({{"srcFile", letter}})));
  }
  // A's own operations never write over their source, under any of its names.
  for (const std::string& dst :
       {letter, folder + "/./letter.txt", folder + "/alias.txt", folder + "/hard.txt"}) {
    SCOPED_TRACE(dst);
    const Json::Value answer = cipher(pageA, "SOF_EncryptFile", letter, dst, key);
    ExpectFailure(answer, tarnwick::kErrSameFile, PageMessage(tarnwick::kErrSameFile));
  }
  // One comparison covers the refusals for the other pages and the refused writes over the source.
  EXPECT_EQ(Snapshot(folder), before);

  // What A writes takes its destination's place only once complete: a failed decryption leaves
  // an existing destination as it was, and nothing beside it.
  EXPECT_EQ(cipher(pageA, "SOF_EncryptFile", letter, folder + "/letter.enc", key), Done());
  // Taken after the encryption, so it includes the new file, and the failed decryption is measured
  // against this state.
  const auto sealed = Snapshot(folder);
  const Json::Value wrong = cipher(pageA, "SOF_DecryptFile", folder + "/letter.enc", kept,
                                   "ffeeddccbbaa99887766554433221100");
  EXPECT_NE(wrong["ErrorCode"], 0) << wrong.toStyledString();
  EXPECT_EQ(Snapshot(folder), sealed);
  // The same request with the right key writes over the existing file, so the failure before was
  // due to the key and not to the destination.
  EXPECT_EQ(cipher(pageA, "SOF_DecryptFile", folder + "/letter.enc", kept, key), Done());
  EXPECT_EQ(TempMachine::readFile(kept), TempMachine::readFile(letter));
  auto after = Snapshot(folder);
  // The destination was meant to change, so it is left out of both sides. Everything else has to
  // be equal, which rules out temporary files that remain beside it.
  after.erase(kept);
  auto expected = sealed;
  expected.erase(kept);
  EXPECT_EQ(after, expected);
}

TEST_F(AgentFiles, AMissingFileInATrustedFolderIsTheControlsReadFailure) {
  // Both names are used by this test alone, since the trusted folder keeps the files of the other
  // tests.
  const std::string missing = trusted_ + "/never-written.txt", dst = trusted_ + "/never-made.out";
  const struct {
    const char* method;
    Json::Value param;
  } cases[] = {
      {"SOF_HashFile", Object({{"srcFile", missing}})},
      {"SOF_Pkcs1File", Object({{"srcFile", missing}, {"finger", SignFinger(kRsaToken)}})},
      {"SOF_EnvSealFile",
       Object({{"srcFile", missing}, {"dstFile", dst}, {"finger", SealFinger(kRsaToken)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Json::Value answer = Call(c.method, c.param);
    // The path is granted, so the request passes the check that answers 8070 and fails only when
    // the control tries to read the file.
    EXPECT_EQ(answer["ErrorCode"], kControlReadFile) << answer.toStyledString();
    EXPECT_NE(answer["ErrorMsg"].asString().find("cannot read the file"), std::string::npos)
        << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0);
    // For sealing this means that no empty destination was made before the source was found
    // missing. The other two methods name no destination.
    EXPECT_FALSE(Exists(dst));
  }
}

TEST_F(AgentFiles, AChosenFileMayBeSignedAndANewFileBesideItWritten) {
  // The user's documents on drive C, named as a page on Windows names them.
  const std::string documents = agent_->machine().root() + "/drive_c/users/Holder/Documents";
  const std::string contract = File(documents + "/合同.pdf", "the contract, signed and sealed");
  const std::string other = File(documents + "/其他.txt", "another document");
  std::filesystem::create_directories(documents + "/sub");
  // Names the same file as "contract", which lies under the machine's drive_c. "Users" differs in
  // case from the folder on disk, so the path has to be matched without regard to case.
  const std::string windowsPath = "C:\\Users\\Holder\\Documents\\合同.pdf";
  const std::string sealFinger = SealFinger(kRsaToken), signFinger = SignFinger(kRsaToken);

  // Not chosen yet.
  ExpectNotGranted(
      Call("SOF_Pkcs1File", Object({{"srcFile", windowsPath}, {"finger", signFinger}})));
  ASSERT_TRUE(platform::dialog::queuePath(windowsPath));
  Json::Value chosen = Call("SOF_OpenFileDialog", Object({{"title", "选择要签名的文件"}}));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();
  EXPECT_EQ(chosen["Result"]["filePath"], windowsPath);

  // The chosen file signs, in any spelling of its path.
  for (const std::string& path :
       {windowsPath, std::string("c:/users/holder/documents/合同.PDF"), contract}) {
    // The spellings are the Windows path, one with slashes and other letter case, and the path on
    // the machine itself. openssl checks each signature against the one real file.
    SCOPED_TRACE(path);
    Json::Value signedFile =
        Call("SOF_Pkcs1File", Object({{"srcFile", path}, {"finger", signFinger}}));
    ASSERT_TRUE(Succeeded(signedFile)) << signedFile.toStyledString();
    EXPECT_TRUE(
        OpensslVerifiesFile(kRsaToken, signedFile["Result"]["signData"].asString(), contract));
  }
  // A new file beside it may be written; an existing one beside it, or one below it, not.
  const std::string sealedPath = "C:\\Users\\Holder\\Documents\\合同.pdf.env";
  EXPECT_EQ(
      Call("SOF_EnvSealFile",
           Object({{"srcFile", windowsPath}, {"dstFile", sealedPath}, {"finger", sealFinger}})),
      Done());
  // Reads the envelope by its path on the machine, which shows that the Windows path led to the
  // place beside the contract.
  EXPECT_EQ(OpensslOpens(documents + "/合同.pdf.env"), TempMachine::readFile(contract));
  // Taken after the envelope was written, so it is part of the state that the refused requests
  // must not change.
  const auto before = Snapshot(documents);
  // The second destination is the one just written: it was allowed as a new file and is refused
  // now that it exists. The last one is a new file too, but a folder above the chosen file.
  for (const std::string& dst : {std::string("C:\\Users\\Holder\\Documents\\其他.txt"), sealedPath,
                                 std::string("C:\\Users\\Holder\\Documents\\sub\\new.env"),
                                 std::string("C:\\Users\\Holder\\new.env")}) {
    SCOPED_TRACE(dst);
    ExpectNotGranted(
        Call("SOF_EnvSealFile",
             Object({{"srcFile", windowsPath}, {"dstFile", dst}, {"finger", sealFinger}})));
  }
  // The new envelope is not the chosen file: opening it waits until the user chooses it too.
  const std::string openedPath = "C:\\Users\\Holder\\Documents\\合同-opened.pdf";
  const Json::Value open =
      Object({{"srcFile", sealedPath}, {"dstFile", openedPath}, {"finger", sealFinger}});
  ExpectNotGranted(Call("SOF_EnvOpenFile", open));
  // Covers the refused destinations and the refused opening together.
  EXPECT_EQ(Snapshot(documents), before);
  ASSERT_TRUE(platform::dialog::queuePath(sealedPath));
  // Sent without any parameters, so the dialog's title is optional.
  ASSERT_TRUE(Succeeded(Call("SOF_OpenFileDialog", Json::Value())));
  // The same request that was refused above now succeeds. Its destination is a new file beside the
  // file just chosen.
  EXPECT_EQ(Call("SOF_EnvOpenFile", open), Done());
  EXPECT_EQ(TempMachine::readFile(documents + "/合同-opened.pdf"), TempMachine::readFile(contract));
  EXPECT_EQ(TempMachine::readFile(other), "another document");

  // A chosen folder grants what lies inside it, below too, and nothing beside it.
  const std::string folder = Scratch("chosen-folder");
  const std::string deep = File(folder + "/a/b/deep.txt", "deep inside");
  // The name begins with the whole name of the chosen folder, so a check that only compared the
  // start of the path would wrongly take this file as lying inside it.
  const std::string beside = File(Scratch("chosen-folder-2/x.txt"), "beside");
  ExpectNotGranted(Call("SOF_HashFile", Object({{"srcFile", deep}})));
  ASSERT_TRUE(platform::dialog::queuePath(folder));
  ASSERT_TRUE(Succeeded(Call("SOF_SelectFolderDialog", Json::Value())));
  // This file was refused just before the folder was chosen, so the success comes from the
  // dialog's grant.
  Json::Value hashed = Call("SOF_HashFile", Object({{"srcFile", deep}, {"alg", "SHA256"}}));
  ASSERT_TRUE(Succeeded(hashed)) << hashed.toStyledString();
  EXPECT_EQ(hashed["Result"]["hash"], Shell("sha256sum " + Quoted(deep) + " | cut -d' ' -f1"));
  const std::string key = "0123456789abcdeffedcba9876543210";
  // The grant of a folder covers writing as well, here a new file in a folder below it.
  EXPECT_EQ(Call("SOF_EncryptFile", Object({{"srcFile", deep},
                                            {"dstFile", folder + "/a/deep.enc"},
                                            {"alg", "SM4"},
                                            {"key", key},
                                            {"iv", "000102030405060708090a0b0c0d0e0f"}})),
            Done());
  ExpectNotGranted(Call("SOF_HashFile", Object({{"srcFile", beside}})));
  // The path begins inside the chosen folder but leads to the file beside it, so it has to be
  // resolved before it is judged.
  ExpectNotGranted(
      Call("SOF_HashFile", Object({{"srcFile", folder + "/../chosen-folder-2/x.txt"}})));
  // The folder is granted for what it contains. As a source it is refused itself, since it is no
  // file.
  ExpectNotGranted(Call("SOF_HashFile", Object({{"srcFile", folder}})));
}

}  // namespace
