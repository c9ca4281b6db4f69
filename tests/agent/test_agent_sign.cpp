// Signing through the running agent: the suite's control registered in a machine of the test's
// own with three soft tokens, and every signature the agent makes checked by the openssl tool
// against the certificate the agent itself describes.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent_install.h"
#include "page_server.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::runCommand;

// One user PIN serves all four tokens. The lockout test also searches the agent's log for this
// text, so it has to stay something that would not turn up there by chance.
constexpr char kPin[] = "pin#318264";
// An SM2 signature covers a digest that mixes in the signer's identifier, so openssl has to be
// told the same identifier the signer used, or a good signature would fail to verify.
constexpr char kSm2Id[] = "1234567812345678";
// Tests edit this text in place: one replaces the first digit of "1000", another flips the last
// digit before the final newline. Keep that number, its single occurrence and the newline when
// changing the rest.
const std::string kData = "签名的数据: contract 2024, total 1000\n";

// The serial names the token in the store, in the file names and in the cache of certificate
// descriptions, so it must be unique. The subject is the filter that finds its certificate, so no
// token's subject may be contained in another's.
struct Token {
  const char* serial;
  const char* subject;
  tokenstore::KeyType type;
};
const Token kRsa{"SIGN-RSA", "签名测试 RSA 持有人", tokenstore::KeyType::Rsa2048};
const Token kSm2{"SIGN-SM2", "签名测试 SM2 持有人", tokenstore::KeyType::Sm2};
// Only the lockout test signs with it, so the others never meet a locked token.
const Token kLock{"SIGN-LOCK", "锁定测试 RSA 持有人", tokenstore::KeyType::Rsa2048};
// Wrong PINs sent at once by a page: a token of its own.
const Token kRush{"SIGN-RUSH", "并发测试 RSA 持有人", tokenstore::KeyType::Rsa2048};

using platform::testing::Quoted;
// Runs a command; true when it exited with 0 (its output is dropped).
bool Succeeds(const std::string& command) {
  // Starting from -1 means that a command which leaves no exit status counts as failed, not as
  // passed.
  int status = -1;
  // The redirection is simply appended, so in a pipeline or a list it would silence just the last
  // command. The callers here pass single openssl commands.
  runCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

using platform::testing::Shell;
std::string Base64(const std::string& bytes) { return tarnwick::CBase64().EncodeString(bytes); }
std::string Unbase64(const std::string& text) { return tarnwick::CBase64().DecodeString(text); }

// Takes two digits at a time, so "4142" gives "AB" and 64 digits give 32 bytes. An odd last digit
// is dropped, and std::stoi throws when a pair does not begin with a hexadecimal digit.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Starting from an explicit object makes an empty list give {} and not null. When a name is
// repeated, its last value stays.
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

// One agent for every test of the program: making RSA tokens takes a while.
class AgentSign : public ::testing::Test {
 protected:
  // The configuration, certificates, control and tokens are all in place before the agent starts.
  // The tests then share this one state, including the PIN tries left on each token, which is why
  // the tests that spend tries have tokens of their own.
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    agent_->WriteConfig(ports_);
    ASSERT_TRUE(agent_->MakeCertificates());
    ASSERT_TRUE(agent_->InstallControl());
    for (const Token& t : {kRsa, kSm2, kLock, kRush}) {
      tokenstore::NewToken wanted;
      wanted.serial = t.serial;
      wanted.label = std::string("Label ") + t.serial;
      wanted.subjectName = t.subject;
      wanted.keyType = t.type;
      wanted.userPin = kPin;
      wanted.adminPin = "admin#88888888";
      // The lockout and rush tests count down from this number (3, 2, 1), and their expected codes
      // and messages change with it.
      wanted.maxRetries = 3;
      std::string error;
      ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
      ASSERT_TRUE(tokenstore::plug(t.serial, &error)) << error;
    }
    // The user types the PIN when the two everyday tokens ask; nobody answers for the third.
    ASSERT_TRUE(tokendialogs::setStandingPin(kRsa.serial, kPin));
    ASSERT_TRUE(tokendialogs::setStandingPin(kSm2.serial, kPin));
    agent_->Start();
    // Most tests talk to the plain port, the browser test to the TLS one. Waiting for both here
    // spares the tests a race with the agent's start.
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.ssl));
  }
  static void TearDownTestSuite() {
    if (agent_) {
      // A bad exit is recorded without leaving the function, so the reset and the clearing of the
      // cache below still happen.
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
    // The cached descriptions belong to the tokens of this installation; a later run of the suite
    // in the same process would have other certificates.
    infos_.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(agent_);
    // A dialog answer left over from one test would be taken by the first dialog of the next. The
    // lockout test ends with one still queued on purpose.
    platform::dialog::clearQueue();
  }

  static Json::Value Call(const std::string& method, const Json::Value& param) {
    return CallMethod(ports_.http, method, param);
  }
  // The four members of an answer that did not succeed with `code`.
  static void ExpectFailure(const Json::Value& answer, int code, const std::string& message) {
    // On failure Result is the number 0, not an object or a missing member. The checks do not stop
    // at the first mismatch, so one run shows which of the four members differ.
    EXPECT_EQ(answer["ErrorCode"], code) << answer.toStyledString();
    EXPECT_EQ(answer["ErrorMsg"], message) << answer.toStyledString();
    EXPECT_EQ(answer["Result"], 0) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0) << answer.toStyledString();
  }
  // JsonCpp compares types as well as values, so a missing member, read as null, does not equal 0
  // and the answer does not pass as a success. Result is left out because its form depends on the
  // method.
  static bool Succeeded(const Json::Value& answer) {
    return answer["ErrorCode"] == 0 && answer["ErrorMsg"] == "" && answer["Status"] == 1;
  }

  // The signing certificate of a token as "SOF_GetCertInfo" describes it; the filter leaves one
  // certificate, which is taken without a dialog.
  static const Json::Value& Info(const Token& t) {
    // Filled on first use and kept for the rest of the suite. The reference returned stays valid
    // while other tokens are added, since std::map does not move its elements; it ends when the
    // suite is torn down. Access is not synchronised, so threads must not be the first to ask.
    Json::Value& info = infos_[t.serial];
    if (info.isNull()) {
      Json::Value answer = Call("SOF_GetCertInfo", Object({{"subjectContains", t.subject},
                                                           {"keyUsage", 32},
                                                           {"defaultSelect", 1},
                                                           {"noCertErr", 1}}));
      EXPECT_TRUE(Succeeded(answer)) << answer.toStyledString();
      info = answer["Result"];
    }
    return info;
  }
  // The tests use this value both as the "finger" parameter that names a certificate and as the
  // queued answer that picks one in the choice dialog.
  static std::string Finger(const Token& t) { return Info(t)["ThumbprintSHA1"].asString(); }

  // The same name gives the same path each time, so a check has to be done with its file before
  // the next one writes it. Content that must outlive a call needs a name of its own.
  std::string File(const std::string& name, const std::string& content) {
    return agent_->machine().writeFile(agent_->machine().scratch() + "/" + name, content);
  }
  // The certificate in DER and its public key in PEM, as files for openssl.
  std::string CertFile(const std::string& base64, const std::string& name) {
    return File(name + ".der", Unbase64(base64));
  }
  // The key comes out of the certificate the agent described, not out of the token store, so a
  // signature that verifies with it also shows that the description and the signing key belong
  // together.
  std::string PublicKey(const Token& t) {
    const std::string der = CertFile(Info(t)["Content"].asString(), t.serial);
    const std::string pub = agent_->machine().scratch() + "/" + t.serial + ".pub.pem";
    Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout -pubkey -out " + Quoted(pub));
    return pub;
  }
  // openssl's verdict on a PKCS#1 signature of `data`.
  bool OpensslVerifies(const Token& t, const std::string& signature, const std::string& data) {
    // RSA tokens are checked with SHA-256, SM2 ones with SM3 and the signer's identifier. A false
    // result can also mean that openssl failed for another reason, so a test that expects false
    // should first see the same signature pass.
    const bool sm2 = t.type == tokenstore::KeyType::Sm2;
    return Succeeds("openssl dgst " + std::string(sm2 ? "-sm3" : "-sha256") + " -verify " +
                    Quoted(PublicKey(t)) + " -signature " +
                    Quoted(File("sig.bin", Unbase64(signature))) +
                    (sm2 ? std::string(" -sigopt distid:") + kSm2Id : std::string()) + " " +
                    Quoted(File("data.bin", data)));
  }
  // openssl's check of signed data against the test CA: the content it gives, or "FAILED".
  std::string CmsContent(const std::string& signature, const std::string* detachedData) {
    const std::string out = agent_->machine().scratch() + "/cms-content.bin";
    // The output path is shared by all calls. Removing the old file keeps content from an earlier
    // check from being read as the result of this one.
    std::filesystem::remove(out);
    // With no detached data openssl takes the content from inside the signature. The -binary
    // option keeps it from translating line ends, which matters because the result is compared
    // byte for byte with the signed text.
    const bool ok =
        Succeeds("openssl cms -verify -binary -inform DER -in " +
                 Quoted(File("sig.p7", Unbase64(signature))) + " -CAfile " +
                 Quoted(tokenstore::caCertificatePath()) +
                 (detachedData ? " -content " + Quoted(File("content.bin", *detachedData)) : "") +
                 " -out " + Quoted(out));
    return ok ? platform::testing::TempMachine::readFile(out) : "FAILED";
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
  static std::map<std::string, Json::Value> infos_;
};

std::unique_ptr<AgentInstall> AgentSign::agent_;
Ports AgentSign::ports_;
std::map<std::string, Json::Value> AgentSign::infos_;

TEST_F(AgentSign, CertInfoAgreesWithOpensslX509) {
  for (const Token& t : {kRsa, kSm2}) {
    SCOPED_TRACE(t.serial);
    const Json::Value& info = Info(t);
    // The suffix keeps this file apart from the one PublicKey writes under the bare serial.
    const std::string der = CertFile(info["Content"].asString(), std::string(t.serial) + "-info");
    // openssl prints "name=value", and everything up to the first equals sign is cut.
    // "subject=CN=Test" gives "CN=Test", so the equals signs within the name itself survive.
    auto x509 = [&](const std::string& options) {
      std::string out = Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout " + options);
      return out.substr(out.find('=') + 1);
    };
    // openssl separates the bytes with colons and the agent does not: "AB:CD:EF" becomes "ABCDEF".
    auto fingerprint = [&](const char* md) {
      std::string text = x509(std::string("-fingerprint -") + md), hex;
      for (char c : text)
        if (c != ':') hex += c;
      return hex;
    };
    // Turning esc_msb off leaves non-ASCII characters as they are; otherwise openssl would write
    // the Chinese names as backslash escapes and the comparison would fail.
    EXPECT_EQ(info["Subject"], x509("-subject -nameopt RFC2253,-esc_msb"));
    EXPECT_NE(info["Subject"].asString().find(t.subject), std::string::npos);
    EXPECT_EQ(info["Issuer"], x509("-issuer -nameopt RFC2253,-esc_msb"));
    EXPECT_EQ(info["SerialNumber"], x509("-serial"));
    EXPECT_EQ(info["ThumbprintSHA1"], fingerprint("sha1"));
    EXPECT_EQ(info["ThumbprintMD5"], fingerprint("md5"));
    // The text form of a certificate names the signature algorithm twice, once in the signed part
    // and once beside the signature, so the first line alone is taken.
    EXPECT_EQ(info["SignatureAlgorithm"],
              Shell("openssl x509 -inform DER -in " + Quoted(der) +
                    " -noout -text | sed -n 's/^ *Signature Algorithm: //p' | head -n1"));
    for (const char* which : {"NotBefore", "NotAfter"}) {
      // openssl's ISO form "2024-01-02 03:04:05Z" is the agent's text with the zone marker.
      std::string iso =
          x509(std::string(which == std::string("NotBefore") ? "-startdate" : "-enddate") +
               " -dateopt iso_8601");
      // Reading the last character of an empty string is undefined, so this must stop the test
      // before the zone marker is looked at.
      ASSERT_FALSE(iso.empty());
      if (iso.back() == 'Z') iso.pop_back();
      EXPECT_EQ(info[std::string(which) + "SystemTime"], iso);
      std::tm tm{};
      ASSERT_NE(strptime(iso.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << iso;
      const Json::Value stamp = info[std::string(which) + "Timestamp"];
      // The stamp must be a JSON integer; the type check catches a string or a real number that
      // happens to hold the same value. timegm reads the broken-down time as UTC, so the expected
      // number does not depend on the machine's time zone.
      EXPECT_EQ(stamp.type(), Json::intValue) << which;
      EXPECT_EQ(stamp.asInt64(), static_cast<Json::Int64>(timegm(&tm))) << which;
    }
    EXPECT_EQ(info["DeviceSN"], t.serial);
    EXPECT_EQ(info["Version"], "");
    // The twelve members compared above, four of them built from NotBefore and NotAfter, plus
    // Content, from which the file for openssl was made. A member added to the answer has to be
    // counted here.
    EXPECT_EQ(info.getMemberNames().size(), 13u);
  }
}

TEST_F(AgentSign, CertInfoFailuresAndTheChoiceDialog) {
  // No certificate under the filter: 8007 without a dialog.
  ExpectFailure(Call("SOF_GetCertInfo",
                     Object({{"subjectContains", "nobody of that name"}, {"noCertErr", 1}})),
                8007, PageMessage(8007));
  // Nothing given: the user chooses. Nobody answers, which cancels; then the user picks SM2's.
  ExpectFailure(Call("SOF_GetCertInfo", Json::Value()), 8004, PageMessage(8004));
  // The queued fingerprint stands for the user's choice. The call after it sends an empty object
  // where the one before sent null, so both ways of giving nothing are seen to lead to the dialog.
  ASSERT_TRUE(tokendialogs::queueAnswer(Finger(kSm2)));
  Json::Value chosen = Call("SOF_GetCertInfo", Json::Value(Json::objectValue));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();
  EXPECT_EQ(chosen["Result"]["ThumbprintSHA1"], Finger(kSm2));
  // A certificate the agent was given is described without any dialog.
  Json::Value given = Call("SOF_GetCertInfo", Object({{"cert", Info(kRsa)["Content"]}}));
  ASSERT_TRUE(Succeeded(given)) << given.toStyledString();
  EXPECT_EQ(given["Result"]["ThumbprintSHA1"], Finger(kRsa));
  // A certificate that is not one: the control's refusal, never a description.
  Json::Value bad = Call("SOF_GetCertInfo", Object({{"cert", Base64("no certificate")}}));
  // Just the failure is pinned here, not its number or text, because these come from the control.
  EXPECT_NE(bad["ErrorCode"], 0);
  EXPECT_EQ(bad["Status"], 0);
}

TEST_F(AgentSign, Pkcs1StringVerifiesWithOpensslAndWithTheAgent) {
  for (const Token& t : {kRsa, kSm2}) {
    SCOPED_TRACE(t.serial);
    Json::Value answer = Call("SOF_Pkcs1String", Object({{"data", kData}, {"finger", Finger(t)}}));
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    const Json::Value& r = answer["Result"];
    // JsonCpp returns member names in sorted order, so the expected list must be alphabetical.
    // Comparing the whole list also catches a member too many.
    EXPECT_EQ(r.getMemberNames(),
              (std::vector<std::string>{"base64Data", "cert", "finger", "signData"}));
    EXPECT_EQ(r["cert"], Info(t)["Content"]);
    EXPECT_EQ(r["finger"], Finger(t));
    EXPECT_EQ(r["base64Data"], Base64(kData));
    const std::string signature = r["signData"].asString();
    EXPECT_TRUE(OpensslVerifies(t, signature, kData));
    std::string changed = kData;
    // The last byte is the newline, so this is the digit before it: '0' (0x30) becomes '1' (0x31)
    // and the total reads 1001. The length stays the same, and only the content can make the check
    // fail.
    changed[changed.size() - 2] ^= 1;
    EXPECT_FALSE(OpensslVerifies(t, signature, changed));

    // The agent's own verdicts: valid, not valid, and a signature that cannot even be read.
    Json::Value valid = Call(
        "SOF_Pkcs1StringVerify",
        Object({{"base64Data", Base64(kData)}, {"signData", signature}, {"finger", Finger(t)}}));
    // The whole answer is compared, so an extra member fails too. Result is 0 here although the
    // check succeeded; Status and ErrorCode carry the verdict.
    EXPECT_EQ(valid, Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}}))
        << valid.toStyledString();
    // This call names the certificate by its content, where the others use the fingerprint, so
    // both ways are covered. A readable signature that does not match gives 10016, while one that
    // cannot be read gives 10015 below.
    ExpectFailure(Call("SOF_Pkcs1StringVerify", Object({{"base64Data", Base64(changed)},
                                                        {"signData", signature},
                                                        {"cert", Info(t)["Content"]}})),
                  10016, "the signature does not verify");
    for (const char* unreadable : {"", "this is no signature"}) {
      Json::Value refused = Call(
          "SOF_Pkcs1StringVerify",
          Object({{"base64Data", Base64(kData)}, {"signData", unreadable}, {"finger", Finger(t)}}));
      ExpectFailure(refused, 10015, "the signature cannot be read");
    }
  }
  // Without a certificate the user chooses one, here the RSA token's through the dialog.
  ASSERT_TRUE(tokendialogs::queueAnswer(Finger(kRsa)));
  // Only the choice of certificate uses up the queued answer; the PIN comes from the standing one
  // set for this token.
  Json::Value chosen = Call("SOF_Pkcs1String", Object({{"data", "abc"}}));
  ASSERT_TRUE(Succeeded(chosen)) << chosen.toStyledString();
  EXPECT_EQ(chosen["Result"]["finger"], Finger(kRsa));
  EXPECT_EQ(chosen["Result"]["cert"], Info(kRsa)["Content"]);
  EXPECT_TRUE(OpensslVerifies(kRsa, chosen["Result"]["signData"].asString(), "abc"));
  // The same request again: the queued answer is spent, so nobody chooses and the dialog counts as
  // cancelled.
  ExpectFailure(Call("SOF_Pkcs1String", Object({{"data", "abc"}})), 8004, PageMessage(8004));
}

TEST_F(AgentSign, Pkcs7AttachedAndDetachedVerifyWithOpensslCms) {
  for (int detach : {0, 1}) {
    SCOPED_TRACE(detach ? "detached" : "attached");
    Json::Value answer = Call(
        "SOF_Pkcs7String", Object({{"data", kData}, {"finger", Finger(kRsa)}, {"detach", detach}}));
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    const Json::Value& r = answer["Result"];
    EXPECT_EQ(r.getMemberNames(), (std::vector<std::string>{"cert", "finger", "signData"}));
    EXPECT_EQ(r["cert"], Info(kRsa)["Content"]);
    EXPECT_EQ(r["finger"], Finger(kRsa));
    const std::string signature = r["signData"].asString();
    std::string changed = kData;
    // "total 1000" becomes "total 9000", a change of one byte that keeps the length.
    changed[changed.find("1000")] = '9';

    // The attached check needs nothing but the signature. The detached one must also be given the
    // flag and the original data, which are added below.
    Json::Value verifyParam = Object({{"signData", signature}});
    if (detach) {
      EXPECT_EQ(CmsContent(signature, &kData), kData);
      EXPECT_EQ(CmsContent(signature, nullptr), "FAILED");  // the content is not inside
      EXPECT_EQ(CmsContent(signature, &changed), "FAILED");
      verifyParam["detach"] = 1;
      verifyParam["data"] = kData;
    } else {
      EXPECT_EQ(CmsContent(signature, nullptr), kData);
    }
    Json::Value verified = Call("SOF_Pkcs7Verify", verifyParam);
    ASSERT_TRUE(Succeeded(verified)) << verified.toStyledString();
    // The agent returns the content in both modes: taken from the signature when attached, the
    // same as the page passed in when detached.
    EXPECT_EQ(verified["Result"]["data"], kData);
    EXPECT_EQ(verified["Result"]["base64Data"], Base64(kData));
    EXPECT_EQ(verified["Result"]["cert"], Info(kRsa)["Content"]);

    // One changed byte of the signed data: the agent and openssl both refuse.
    std::string tampered = signature;
    if (detach) {
      verifyParam["data"] = changed;
    } else {
      // An attached signature carries the content unchanged inside its DER, ahead of the
      // certificates, so the digits can be found and replaced there. Overwriting one byte leaves
      // all the encoded lengths right: the structure still parses, and the refusal must come from
      // the digest.
      std::string der = Unbase64(signature);
      const std::size_t at = der.find("1000");
      ASSERT_NE(at, std::string::npos);
      der[at] = '9';
      tampered = Base64(der);
      verifyParam["signData"] = tampered;
      EXPECT_EQ(CmsContent(tampered, nullptr), "FAILED");
    }
    Json::Value refused = Call("SOF_Pkcs7Verify", verifyParam);
    EXPECT_NE(refused["ErrorCode"], 0) << refused.toStyledString();
    EXPECT_NE(refused["ErrorMsg"], "");
    EXPECT_EQ(refused["Result"], 0);
    EXPECT_EQ(refused["Status"], 0);
  }
}

// A detached check of data that was never signed fails, also when the signature carries other
// content of its own: the data the page gives is what must have been signed.
TEST_F(AgentSign, ADetachedCheckOfOtherDataNeverPasses) {
  const std::string signedText = "hello 世界", other = "other text";
  for (const Token& t : {kRsa, kSm2}) {
    SCOPED_TRACE(t.serial);
    Json::Value answer = Call("SOF_Pkcs7String",
                              Object({{"data", signedText}, {"finger", Finger(t)}, {"detach", 0}}));
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    const std::string signature = answer["Result"]["signData"].asString();
    // Only the RSA signature is put to openssl cms. The SM2 token signs in a message syntax of its
    // own, so for it the agent's verdict is the one checked.
    if (t.type == tokenstore::KeyType::Rsa2048) {
      EXPECT_EQ(CmsContent(signature, &other), "FAILED");
    }
    Json::Value refused =
        Call("SOF_Pkcs7Verify", Object({{"signData", signature}, {"detach", 1}, {"data", other}}));
    EXPECT_NE(refused["ErrorCode"], 0) << refused.toStyledString();
    EXPECT_NE(refused["ErrorMsg"], "") << refused.toStyledString();
    EXPECT_EQ(refused["Result"], 0);
    EXPECT_EQ(refused["Status"], 0);
    // The data it does sign passes the same detached check.
    Json::Value passed = Call(
        "SOF_Pkcs7Verify", Object({{"signData", signature}, {"detach", 1}, {"data", signedText}}));
    EXPECT_TRUE(Succeeded(passed)) << passed.toStyledString();
  }
}

TEST_F(AgentSign, Pkcs7VerifyNeverPassesWhatItCannotCheck) {
  // The third case brings both the flag and the data, so it gets past the check for missing data
  // and must fail on the signature itself.
  const Json::Value cases[] = {
      Object({{"signData", Base64("no signed data at all")}}),
      Object({{"signData", "%%% not even Base64 %%%"}}),
      Object({{"signData", Base64("x")}, {"detach", 1}, {"data", "x"}}),
  };
  for (const Json::Value& param : cases) {
    Json::Value answer = Call("SOF_Pkcs7Verify", param);
    EXPECT_NE(answer["ErrorCode"], 0) << param.toStyledString() << answer.toStyledString();
    EXPECT_NE(answer["ErrorMsg"], "");
    EXPECT_EQ(answer["Status"], 0) << param.toStyledString();
  }
  // The signature is given but not the data it is detached from, which has a code of its own. The
  // next call is the reverse, data without a signature, and meets the general refusal.
  ExpectFailure(Call("SOF_Pkcs7Verify", Object({{"signData", Base64("x")}, {"detach", 1}})), 8027,
                "P7验证：当前是detach模式，请传入原文数据");
  ExpectFailure(Call("SOF_Pkcs7Verify", Object({{"data", kData}})), 8008, PageMessage(8008));
}

TEST_F(AgentSign, Pkcs7OptionsThatCannotBeReadSignAttached) {
  // Each case adds its extra members to the same data and fingerprint. The detached field tells
  // which of the two openssl checks the resulting signature has to pass.
  struct Case {
    const char* method;
    Json::Value extra;
    bool detached;
  };
  const Case cases[] = {
      {"SOF_Pkcs7String", Object({{"detach", 2}}), false},
      {"SOF_Pkcs7String", Object({{"detach", -1}}), false},
      {"SOF_Pkcs7String", Object({{"detach", Json::Value(Json::arrayValue)}}), false},
      // The read stops at the unreadable crypto interface, before the detach flag.
      {"SOF_Pkcs7String",
       Object({{"cryptoInterface", Json::Value(Json::objectValue)}, {"detach", 1}}), false},
      {"SOF_Pkcs7Silent", Object({{"detach", 1}, {"pwd", kPin}}), true},
      // Type-tested but never read: an empty array does no harm.
      {"SOF_Pkcs7Silent", Object({{"defaultSelect", Json::Value(Json::arrayValue)}}), false},
  };
  for (const Case& c : cases) {
    // A copy, since the cases are constant and the common members are added to it.
    Json::Value param = c.extra;
    param["data"] = kData;
    param["finger"] = Finger(kRsa);
    SCOPED_TRACE(std::string(c.method) + " " + param.toStyledString());
    Json::Value answer = Call(c.method, param);
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    const std::string signature = answer["Result"]["signData"].asString();
    // A detached signature must verify with the data and fail without it. The second half matters:
    // it proves that the content really was left out.
    if (c.detached) {
      EXPECT_EQ(CmsContent(signature, &kData), kData);
      EXPECT_EQ(CmsContent(signature, nullptr), "FAILED");
    } else {
      EXPECT_EQ(CmsContent(signature, nullptr), kData);
    }
  }
  // The empty array that SOF_Pkcs7Silent accepted above is refused by SOF_Pkcs7String, so the two
  // methods do not treat this option alike. The call after it shows that the silent method does
  // refuse a string there.
  ExpectFailure(Call("SOF_Pkcs7String", Object({{"data", kData},
                                                {"finger", Finger(kRsa)},
                                                {"defaultSelect", Json::Value(Json::arrayValue)}})),
                8023, PageMessage(8023));
  ExpectFailure(Call("SOF_Pkcs7Silent", Object({{"data", kData}, {"defaultSelect", "x"}})), 8101,
                PageMessage(8101));
  // An SM2 key signs too (in the SM2 message syntax, which the control's tests look into).
  Json::Value sm2 = Call("SOF_Pkcs7String", Object({{"data", kData}, {"finger", Finger(kSm2)}}));
  ASSERT_TRUE(Succeeded(sm2)) << sm2.toStyledString();
  EXPECT_FALSE(sm2["Result"]["signData"].asString().empty());
}

TEST_F(AgentSign, DigestSignaturesVerifyWithPkeyutl) {
  const std::string digestHex = Shell("openssl dgst -sha256 -r " +
                                      Quoted(File("digest-data.bin", kData)) + " | cut -d' ' -f1");
  // With -r openssl prints the digest first and the file name after it, and cut keeps the digest:
  // 64 hexadecimal digits for the 32 bytes of SHA-256. Any other length means the command went
  // wrong, and the checks below would mean nothing.
  ASSERT_EQ(digestHex.size(), 64u);
  // The agent takes the digest as hexadecimal text, while pkeyutl wants the raw bytes, hence the
  // conversion.
  const std::string digestFile = File("digest.bin", HexToBytes(digestHex));
  // Of the right length but the wrong value: 64 digits '7' give 32 bytes of 0x77. A refusal then
  // comes from the mismatch and not from a malformed digest.
  const std::string otherFile = File("other-digest.bin", HexToBytes(std::string(64, '7')));
  for (const char* alg : {"", "SHA256"}) {
    SCOPED_TRACE(std::string("alg \"") + alg + "\"");
    Json::Value answer =
        Call("SOF_Pkcs1Digest",
             Object({{"data", digestHex}, {"finger", Finger(kRsa)}, {"alg", alg}, {"pwd", kPin}}));
    ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
    const Json::Value& r = answer["Result"];
    // The answer encodes the hexadecimal text as it was sent, not the bytes it stands for: 64
    // characters give 88 in Base64, where the 32 raw bytes would give 44.
    EXPECT_EQ(r["base64Data"], Base64(digestHex));
    EXPECT_EQ(r["cert"], Info(kRsa)["Content"]);
    EXPECT_EQ(r["finger"], Finger(kRsa));
    const std::string signature = r["signData"].asString();
    // The digest option tells pkeyutl that its input is already a SHA-256 digest, so it checks the
    // algorithm named inside the RSA signature as well as the value.
    const std::string pkeyutl = "openssl pkeyutl -verify -pubin -inkey " + Quoted(PublicKey(kRsa)) +
                                " -sigfile " + Quoted(File("digest-sig.bin", Unbase64(signature))) +
                                " -pkeyopt digest:sha256 -in ";
    EXPECT_TRUE(Succeeds(pkeyutl + Quoted(digestFile)));
    EXPECT_FALSE(Succeeds(pkeyutl + Quoted(otherFile)));
    // It is the whole data's signature too.
    EXPECT_TRUE(OpensslVerifies(kRsa, signature, kData));

    Json::Value valid = Call(
        "SOF_Pkcs1VerifyDigest",
        Object({{"base64Data", digestHex}, {"signData", signature}, {"finger", Finger(kRsa)}}));
    EXPECT_EQ(valid, Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}}))
        << valid.toStyledString();
    // Despite its name, base64Data carries the hexadecimal digest in this method, as it does in
    // the valid call above.
    ExpectFailure(Call("SOF_Pkcs1VerifyDigest", Object({{"base64Data", std::string(64, '7')},
                                                        {"signData", signature},
                                                        {"finger", Finger(kRsa)}})),
                  10016, "the signature does not verify");
    // No signature is no 8008 and no success: the control's refusal.
    ExpectFailure(Call("SOF_Pkcs1VerifyDigest",
                       Object({{"base64Data", digestHex}, {"finger", Finger(kRsa)}})),
                  10015, "the signature cannot be read");
  }
}

TEST_F(AgentSign, Base64AndUtf8SigningSignTheRightBytes) {
  const std::string text = "统一社会信用代码 91350100";
  // For SOF_Pkcs1Base64 the answer encodes what the page sent once more: a page sending "YWJj" for
  // "abc" gets "WVdKag==" back. The signature still covers the decoded bytes, so both methods are
  // verified against the same plain text.
  struct Case {
    const char* method;
    std::string data;        // what the page sends
    std::string base64Data;  // what the agent answers beside the signature
  };
  const Case cases[] = {
      {"SOF_Pkcs1Base64", Base64(text), Base64(Base64(text))},
      {"SOF_Pkcs1Utf8String", text, Base64(text)},
  };
  for (const Case& c : cases) {
    for (const Token& t : {kRsa, kSm2}) {
      SCOPED_TRACE(std::string(c.method) + " " + t.serial);
      Json::Value answer = Call(c.method, Object({{"data", c.data}, {"finger", Finger(t)}}));
      ASSERT_TRUE(Succeeded(answer)) << answer.toStyledString();
      EXPECT_EQ(answer["Result"]["base64Data"], c.base64Data);
      EXPECT_EQ(answer["Result"]["cert"], Info(t)["Content"]);
      EXPECT_TRUE(OpensslVerifies(t, answer["Result"]["signData"].asString(), text));
    }
  }
}

TEST_F(AgentSign, WrongPinsCountDownAndALockedTokenSignsNothing) {
  const std::string finger = Finger(kLock);
  // Reads the counter from the token store and not through the agent, so the agent's messages are
  // checked against the token's real state.
  auto retriesLeft = [] {
    tokenstore::TokenInfo info;
    EXPECT_TRUE(tokenstore::tokenInfo(kLock.serial, &info));
    return info.userRetriesLeft;
  };
  auto silent = [&](const std::string& pwd) {
    return Call("SOF_Pkcs1Silent", Object({{"data", kData}, {"finger", finger}, {"pwd", pwd}}));
  };
  const std::string wrong[] = {"wrong#5521", "wrong#5522", "wrong#5523", "wrong#5524"};

  // While tries remain, the error code of a wrong PIN is the number left, here 3 - 1 = 2, and the
  // message ends in the same number.
  ExpectFailure(silent(wrong[0]), 2, "the user PIN is wrong,剩余尝试次数：2");
  EXPECT_EQ(retriesLeft(), 2);
  // The right PIN signs silently, with no dialog, and gives the tries back.
  Json::Value good = silent(kPin);
  ASSERT_TRUE(Succeeded(good)) << good.toStyledString();
  EXPECT_EQ(good["Result"]["finger"], finger);
  EXPECT_EQ(good["Result"]["base64Data"], Base64(kData));
  EXPECT_TRUE(OpensslVerifies(kLock, good["Result"]["signData"].asString(), kData));
  EXPECT_EQ(retriesLeft(), 3);

  ExpectFailure(silent(wrong[1]), 2, "the user PIN is wrong,剩余尝试次数：2");
  Json::Value p7 =
      Call("SOF_Pkcs7Silent", Object({{"data", kData}, {"finger", finger}, {"pwd", wrong[2]}}));
  // The PKCS#7 method draws on the same counter as the PKCS#1 one: the right PIN had restored 3,
  // wrong[1] left 2 and this one leaves 1.
  ExpectFailure(p7, 1, "the user PIN is wrong,剩余尝试次数：1");
  EXPECT_EQ(retriesLeft(), 1);
  // One try left: a PIN from the page is not tried, wrong or right; the last try is the user's.
  for (const std::string& pwd : {wrong[3], std::string(kPin)}) {
    // The right and the wrong PIN get the same answer and the counter does not move, so the reply
    // does not depend on which of them was sent.
    ExpectFailure(silent(pwd), tarnwick::kErrPinLastTry, PageMessage(tarnwick::kErrPinLastTry));
    ExpectFailure(Call("SOF_Pkcs1Base64",
                       Object({{"data", Base64(kData)}, {"finger", finger}, {"pwd", pwd}})),
                  tarnwick::kErrPinLastTry, PageMessage(tarnwick::kErrPinLastTry));
    EXPECT_EQ(retriesLeft(), 1);
  }
  // The user types a wrong PIN into the PIN dialog: that spends the last try.
  ASSERT_TRUE(tokendialogs::queueAnswer(wrong[3]));
  // With no pwd in the request the agent has to ask. This token has no standing PIN, so the dialog
  // takes the queued wrong one.
  Json::Value typed = Call("SOF_Pkcs1String", Object({{"data", kData}, {"finger", finger}}));
  EXPECT_NE(typed["ErrorCode"], 0) << typed.toStyledString();
  EXPECT_EQ(retriesLeft(), 0);
  const std::string locked = std::string("the user PIN of token ") + kLock.serial + " is locked";

  // Locked: the right PIN, no PIN and every signing method meet the same refusal.
  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));  // no prompt takes it
  // A digest of the proper length, so that SOF_Pkcs1Digest is refused for the lock and not for its
  // input.
  const std::string digest(64, 'a');
  const struct {
    const char* method;
    Json::Value param;
  } methods[] = {
      {"SOF_Pkcs1String", Object({{"data", kData}})},
      {"SOF_Pkcs7String", Object({{"data", kData}})},
      {"SOF_Pkcs1Silent", Object({{"data", kData}, {"pwd", kPin}})},
      {"SOF_Pkcs1Silent", Object({{"data", kData}})},
      {"SOF_Pkcs7Silent", Object({{"data", kData}, {"pwd", kPin}})},
      {"SOF_Pkcs1Digest", Object({{"data", digest}})},
      {"SOF_Pkcs1Base64", Object({{"data", Base64(kData)}, {"pwd", kPin}})},
      {"SOF_Pkcs1Utf8String", Object({{"data", kData}})},
  };
  std::size_t logBefore = 0;  // before the last method's request
  for (const auto& m : methods) {
    Json::Value param = m.param;
    param["finger"] = finger;
    SCOPED_TRACE(std::string(m.method) + " " + param.toStyledString());
    // Overwritten on each round, so after the loop it holds the log's length just before the last
    // request.
    logBefore = agent_->LogText().size();
    ExpectFailure(Call(m.method, param), -10030, locked);
  }
  // The right PIN queued before the loop is still there, which shows that none of the methods
  // opened a dialog on the locked token.
  EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);
  EXPECT_EQ(retriesLeft(), 0);

  // Neither the PIN nor the wrong ones reached the log.
  std::string log;
  // Log records may arrive after the answer, so the search for PINs waits until the last method's
  // failure is recorded. Changing the order of the table changes which method is waited for.
  ASSERT_TRUE(agent_->WaitForRecord(std::string("Function:CParseRequest::") +
                                        methods[std::size(methods) - 1].method + " | failed",
                                    logBefore, &log));
  EXPECT_EQ(log.find(kPin), std::string::npos);
  for (const std::string& w : wrong) EXPECT_EQ(log.find(w), std::string::npos) << w;
}

TEST_F(AgentSign, WrongPinsSentAtOnceNeverSpendTheLastTry) {
  // Fetched before the threads start, because the first use writes to the shared cache, which has
  // no lock.
  const std::string finger = Finger(kRush);
  std::vector<std::thread> pages;
  std::atomic<int> refused{0};
  // Twelve requests for three tries: the token may refuse two of them (3 to 2, 2 to 1), and the
  // other ten must be held back. Were the check for the last try and the attempt itself not one
  // step, several threads could pass the check together and lock the token.
  for (int i = 0; i < 12; ++i) {
    pages.emplace_back([&, i] {
      Json::Value a = Call(
          "SOF_Pkcs1Silent",
          Object({{"data", kData}, {"finger", finger}, {"pwd", "wrong#" + std::to_string(i)}}));
      // Refused by the token (tries left) or kept back from its last try.
      if (a["ErrorCode"].isInt() && a["ErrorCode"].asInt() > 0) ++refused;
    });
  }
  // The count and the token's state are final only once all the threads have ended.
  for (std::thread& t : pages) t.join();
  EXPECT_EQ(refused.load(), 12);
  tokenstore::TokenInfo info;
  ASSERT_TRUE(tokenstore::tokenInfo(kRush.serial, &info));
  EXPECT_EQ(info.userRetriesLeft, 1);
  // The right PIN from the user's own dialog still opens it and gives the tries back.
  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));
  // A request without pwd goes to the PIN dialog, where the last try may be spent; the queued
  // right PIN answers it.
  Json::Value good = Call("SOF_Pkcs1String", Object({{"data", kData}, {"finger", finger}}));
  EXPECT_TRUE(Succeeded(good)) << good.toStyledString();
  ASSERT_TRUE(tokenstore::tokenInfo(kRush.serial, &info));
  EXPECT_EQ(info.userRetriesLeft, 3);
}

// The road a web page takes: a page served over HTTPS asks the agent's HTTPS port with fetch().
// Chromium checks both certificates against the roots of its NSS database.
TEST_F(AgentSign, BrowserPageSignsOverHttpsWithFetch) {
  // Skipped before any certificate is made, so a machine without the browser still runs the other
  // tests.
  if (!HaveChromium()) GTEST_SKIP() << "no chromium";
  const std::string dir = agent_->machine().scratch() + "/page-tls";
  std::filesystem::create_directories(dir);
  const std::string q = Quoted(dir);
  // The page server's own root and certificate for 127.0.0.1.
  Shell("cd " + q +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Page Test Root'"
        " -keyout root.key -out root.pem -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout page.key"
        " -out page.csr 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n"
        "basicConstraints=CA:FALSE\\n' > page.ext"
        " && openssl x509 -req -in page.csr -CA root.pem -CAkey root.key -CAcreateserial"
        " -days 2 -extfile page.ext -out page.pem 2>&1");

  // Pasted into a single-quoted JavaScript string in the page below, so it must not contain a
  // quote, a backslash or a line break.
  const std::string data = "网页签名 browser data 2024";
  const std::string page =
      R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="out">pending</pre>
<script>
(async () => {
  let line;
  try {
    const r = await fetch('https://127.0.0.1:)" +
      std::to_string(ports_.ssl) + R"(/quenlida', {method: 'POST', body: JSON.stringify(
        {method: 'SOF_Pkcs7String', param: {data: ')" +
      data + "', finger: '" + Finger(kRsa) + R"('}})});
    const j = await r.json();
    line = 'answer ' + j.ErrorCode + ' ' + j.Status + ' sig=' + (j.Result && j.Result.signData);
  } catch (e) {
    line = 'failed ' + e;
  }
  document.getElementById('out').textContent = 'done ' + line;
})();
</script></body></html>)";
  // The page is served with the certificate made above. Its origin differs from the agent's by
  // port, so the browser treats the fetch as a cross-origin request.
  PageServer server(page, dir + "/page.pem", dir + "/page.key");
  ASSERT_TRUE(server.ok());

  // Without the roots the browser trusts neither server: the page never runs.
  const std::string untrustedHome = dir + "/home-untrusted";
  std::filesystem::create_directories(untrustedHome);
  std::string dom = LoadInChromium(server.url(), agent_->machine().scratch(), untrustedHome);
  // The page's own script contains this text, so its absence shows that the page was not loaded at
  // all, not merely that the script did not finish.
  EXPECT_EQ(dom.find("done "), std::string::npos) << dom;

  // A second home directory, so that nothing the browser stored during the untrusted load carries
  // over into this one.
  const std::string home = dir + "/home";
  const std::string db = "sql:" + home + "/.pki/nssdb";
  std::filesystem::create_directories(home + "/.pki/nssdb");
  Shell("certutil -d " + Quoted(db) + " -N --empty-password 2>&1");
  // The C in the first field makes the root a trusted issuer of server certificates and nothing
  // else. Both roots are needed: this one for the fetch to the agent, the next for the page
  // itself.
  Shell("certutil -d " + Quoted(db) + " -A -t 'C,,' -n 'agent root' -a -i " +
        Quoted(agent_->rootCaPath()) + " 2>&1");
  Shell("certutil -d " + Quoted(db) + " -A -t 'C,,' -n 'page root' -a -i " +
        Quoted(dir + "/root.pem") + " 2>&1");
  dom = LoadInChromium(server.url(), agent_->machine().scratch(), home);
  std::smatch m;
  // Demands ErrorCode 0, Status 1 and a signature in Base64. The script's source does not match,
  // since "done " is followed there by a quote, so only the finished script's output can satisfy
  // it.
  ASSERT_TRUE(std::regex_search(dom, m, std::regex("done answer 0 1 sig=([A-Za-z0-9+/=]+)")))
      << dom;
  // The page sent no detach flag, so the content is inside the signature. Getting the same text
  // back also shows that its Chinese characters came through the browser unchanged.
  EXPECT_EQ(CmsContent(m[1].str(), nullptr), data);
}

}  // namespace
