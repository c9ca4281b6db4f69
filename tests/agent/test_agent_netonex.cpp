// The action protocol of "POST /netonex" through the running agent and the suite's NetONEX
// control, on a machine of the test's own with the demo tokens and the answers their user gives
// (the first certificate, the demo PIN). Every signature, envelope and cipher text the agent
// gives is checked by the openssl tool, with the token's own key taken out of the soft store
// where a check needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "agent_install.h"
#include "page_server.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::Quoted;
using platform::testing::Shell;

// The serial number of the token the checks look into: Key() builds key references from it, the
// PIN test reads its retry counter, and the token info test expects it in the answer.
// SetUpTestSuite spells the same serial out again for the standing PIN, so the two must change
// together.
constexpr char kRsaToken[] = "VT-RSA-0001";
// Sixteen ASCII characters, one SM4 block, used as bytes and not as hex digits: Hex() spells them
// out for openssl's -iv. The SM4 requests below name no IV, so the check has to know it.
constexpr char kSm4Iv[] = "5829173648291736";
// The suite's control's codes of a wrong PIN and of a file it cannot read.
constexpr int kControlPinWrong = 20006;
constexpr int kControlReadFile = 20016;
// 39 bytes of UTF-8, 18 of them in Chinese characters, with a newline at the end: a step that
// re-encodes the text or drops its last byte makes the comparisons fail.
const std::string kData = "网签数据 NetONEX 2024: 总额 1000\n";

std::string Base64(const std::string& bytes) { return tarnwick::CBase64().EncodeString(bytes); }
std::string Unbase64(const std::string& text) { return tarnwick::CBase64().DecodeString(text); }

// The redirection is appended to the command's text, so in a chain or pipe it would cover just the
// last part; callers pass a single openssl command. The status starts at -1 and so reads as a
// failure unless a 0 is stored.
bool Succeeds(const std::string& command) {
  int status = -1;
  platform::testing::runCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

// One "POST /netonex" request, its body in UTF-8 as a page sends it; the parsed answer, null when
// no well-formed answer came.
Json::Value Action(int port, const Json::Value& request) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  const HttpAnswer answer = SplitAnswer(
      HttpExchange(port, {PostRequest("/netonex", Json::writeString(writer, request))}));
  Json::Value parsed;
  if (!answer.ok) return parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(answer.body);
  // A failed parse may leave part of a document behind; the reset makes callers see null instead.
  if (!Json::parseFromStream(reader, in, &parsed, &errors)) parsed = Json::Value();
  return parsed;
}

// Json::Value converts from strings, numbers and other values alike, so a list can mix them and
// pass on parts of an earlier answer. A key given twice keeps its last value.
Json::Value Request(const char* action,
                    std::initializer_list<std::pair<const char*, Json::Value>> keys = {}) {
  Json::Value v(Json::objectValue);
  v["action"] = action;
  for (const auto& k : keys) v[k.first] = k.second;
  return v;
}

// Names a key of the RSA token by application, container and usage, the form privateKeyFile()
// takes. The names must be those the demo tokens are made with, or openssl is handed the wrong key
// file or none.
tokenstore::KeyRef Key(tokenstore::Usage usage) { return {kRsaToken, "APP1", "CONTAINER1", usage}; }

// One agent, started once, serves the whole suite, so its configuration, its tokens with their
// retry counters, the fault file and the folders granted to it outlast a single test. A test that
// changes one of them has to put it back, as the fault and DEBUG tests do, or use names of its
// own, as the folder test does.
class AgentNetonex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    trusted_ = agent_->machine().scratch() + "/trusted";
    std::filesystem::create_directories(trusted_);
    // The configuration, certificates, control and tokens are all in place before Start(). Both
    // ports are then waited for, because the browser test uses the HTTPS one while Call() uses
    // HTTP.
    agent_->WriteConfig(ports_, "[FILE]\r\nTRUSTEDDIRS=" + trusted_ + "\r\n");
    ASSERT_TRUE(agent_->MakeCertificates());
    ASSERT_TRUE(agent_->InstallNetonex());
    Shell(Quoted(std::string(VELMORA_STANDINS_DIR) + "/emulated-pc") + " token demo");
    // The standing answers serve a dialog for which nothing is queued: it takes the first
    // certificate and this PIN. That is why most tests never mention a dialog, and why the PIN
    // test has to queue its wrong PIN.
    ASSERT_TRUE(tokendialogs::setStandingCertificateChoice(tokendialogs::StandingChoice::First));
    for (const char* serial : {"VT-RSA-0001", "VT-SM2-0001"})
      ASSERT_TRUE(tokendialogs::setStandingPin(serial, "123456"));
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.ssl));
  }
  static void TearDownTestSuite() {
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(agent_);
    // Answers left in the queue by a test that stopped early would otherwise be taken by this
    // test's dialogs in place of the standing ones.
    platform::dialog::clearQueue();
  }

  static Json::Value Call(const Json::Value& request) { return Action(ports_.http, request); }
  // Success is the number 0 and no errorString key at all; an empty errorString fails too. The
  // null that Action() returns for a lost answer also fails here, since a null value does not
  // equal 0.
  static void ExpectSuccess(const Json::Value& answer) {
    EXPECT_EQ(answer["resultCode"], 0) << answer.toStyledString();
    EXPECT_FALSE(answer.isMember("errorString")) << answer.toStyledString();
  }

  std::string Scratch(const std::string& name) const {
    return agent_->machine().scratch() + "/" + name;
  }
  // Returns the path, ready to go into a command line. Names such as sig.bin and env.der are used
  // again and again, so a file holds its content just until the next call with the same name.
  std::string File(const std::string& name, const std::string& content) {
    return agent_->machine().writeFile(Scratch(name), content);
  }
  // A certificate's public key in PEM, from its Base64 content.
  std::string PublicKey(const std::string& content, const std::string& name) {
    const std::string der = File(name + ".der", Unbase64(content));
    const std::string pub = Scratch(name + ".pub.pem");
    Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout -pubkey -out " + Quoted(pub));
    return pub;
  }
  // openssl dgst -verify wants a public key, not a certificate, so the key is first taken out of
  // the certificate into signer.pub.pem. dgst exits with 0 when the signature matches, which is
  // what Succeeds() reads.
  bool OpensslVerifiesPkcs1(const std::string& cert, const std::string& signature,
                            const std::string& dataFile) {
    return Succeeds("openssl dgst -sha256 -verify " + Quoted(PublicKey(cert, "signer")) +
                    " -signature " + Quoted(File("sig.bin", Unbase64(signature))) + " " +
                    Quoted(dataFile));
  }
  // The content of an envelope (DER) as openssl opens it with the token's encryption key.
  std::string OpensslOpens(const std::string& envelopeFile) {
    const std::string out = Scratch("opened-by-openssl.bin");
    // Envelopes opened one after another may hold the same text. If openssl failed on the second,
    // the file left by the first would pass for its result.
    std::filesystem::remove(out);
    Shell("openssl cms -decrypt -binary -inform DER -in " + Quoted(envelopeFile) + " -inkey " +
          Quoted(tokenstore::privateKeyFile(Key(tokenstore::Usage::Encryption))) + " -out " +
          Quoted(out));
    return platform::testing::TempMachine::readFile(out);
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
  static std::string trusted_;
};

std::unique_ptr<AgentInstall> AgentNetonex::agent_;
Ports AgentNetonex::ports_;
std::string AgentNetonex::trusted_;

TEST_F(AgentNetonex, Pkcs1SignaturesVerifyWithOpensslAndWithPkcs1Verify) {
  const Json::Value signed_ = Call(Request("pkcs1", {{"data", kData}}));
  ExpectSuccess(signed_);
  const std::string signature = signed_["signData"].asString(), cert = signed_["cert"].asString();
  ASSERT_FALSE(signature.empty());
  EXPECT_TRUE(OpensslVerifiesPkcs1(cert, signature, File("data.txt", kData)));

  ExpectSuccess(Call(Request("pkcs1Verify", {{"data", kData}, {"signData", signature}})));
  // The same signature over data one byte longer has to be refused, so pkcs1Verify cannot pass by
  // merely parsing the signature.
  const Json::Value tampered =
      Call(Request("pkcs1Verify", {{"data", kData + "!"}, {"signData", signature}}));
  EXPECT_NE(tampered["resultCode"], 0);
  EXPECT_NE(tampered["errorString"], "");
}

TEST_F(AgentNetonex, Pkcs7SignaturesVerifyWithOpensslCmsAndWithPkcs7Verify) {
  const Json::Value signed_ = Call(Request("pkcs7", {{"data", kData}}));
  ExpectSuccess(signed_);
  // The content and the signer's certificate that openssl takes out of the message go to these two
  // files. No separate content is given to openssl, so the data must travel inside the message;
  // pkcs7Verify reports detached 0 for the same message.
  const std::string out = Scratch("cms-content.bin"), signer = Scratch("signer.pem");
  ASSERT_TRUE(Succeeds("openssl cms -verify -binary -inform DER -in " +
                       Quoted(File("sig.p7", Unbase64(signed_["signData"].asString()))) +
                       " -CAfile " + Quoted(tokenstore::caCertificatePath()) + " -signer " +
                       Quoted(signer) + " -out " + Quoted(out)));
  EXPECT_EQ(platform::testing::TempMachine::readFile(out), kData);
  // The certificate the answer names is the signer's.
  EXPECT_EQ(Shell("openssl x509 -in " + Quoted(signer) + " -outform DER | base64 -w0"),
            signed_["cert"].asString());

  const Json::Value verified = Call(Request("pkcs7Verify", {{"data", signed_["signData"]}}));
  ExpectSuccess(verified);
  EXPECT_EQ(verified["detached"], 0);
  // Valid Base64 of bytes that are no CMS message, so the failure comes from reading the signature
  // and not from decoding the text.
  const Json::Value garbage = Call(Request("pkcs7Verify", {{"data", Base64("no signature")}}));
  EXPECT_NE(garbage["resultCode"], 0);
  EXPECT_NE(garbage["errorString"], "");
}

TEST_F(AgentNetonex, EncryptionIsOpenedByOpensslWithTheTokensKeyAndByDecrypt) {
  const Json::Value encrypted = Call(Request("encrypt", {{"data", kData}}));
  ExpectSuccess(encrypted);
  // encData is bare RSA cipher text with PKCS#1 v1.5 padding, the default of pkeyutl, and not an
  // envelope. The data must therefore fit in one RSA block less 11 bytes, which the 39 bytes of
  // kData do.
  const std::string key = tokenstore::privateKeyFile(Key(tokenstore::Usage::Encryption));
  // The result is compared as Base64 because Shell() drops a final newline (further down, "echo
  // same" comes back as "same"), and kData ends in one.
  EXPECT_EQ(
      Shell("openssl pkeyutl -decrypt -inkey " + Quoted(key) + " -in " +
            Quoted(File("enc.bin", Unbase64(encrypted["encData"].asString()))) + " | base64 -w0"),
      Base64(kData));
  // The same cipher text is decrypted twice: with decodeBase64 set to 1 the answer holds the text
  // itself, without it the Base64 of the text, 52 characters for 39 bytes.
  const Json::Value decoded =
      Call(Request("decrypt", {{"data", encrypted["encData"]}, {"decodeBase64", 1}}));
  ExpectSuccess(decoded);
  EXPECT_EQ(decoded["data"], kData);
  const Json::Value raw = Call(Request("decrypt", {{"data", encrypted["encData"]}}));
  ExpectSuccess(raw);
  EXPECT_EQ(raw["data"], Base64(kData));
}

TEST_F(AgentNetonex, EnvelopesAreOpenedByOpensslCmsAndByEnvOpen) {
  // The recipient chosen in the dialog, and the same one named by its certificate.
  const Json::Value chosen = Call(Request("selectCertificate", {{"certType", 2}}));
  ExpectSuccess(chosen);
  // The empty string stands for no certificate, which leaves the choice to the dialog and its
  // standing answer. OpensslOpens() uses the RSA token's key in both rounds, so the first
  // encryption certificate offered has to be that token's.
  for (const std::string& cert : {std::string(), chosen["Content"].asString()}) {
    SCOPED_TRACE(cert.empty() ? "chosen in the dialog" : "named by its certificate");
    const Json::Value sealed = Call(Request("envSeal", {{"data", kData}, {"cert", cert}}));
    ExpectSuccess(sealed);
    EXPECT_EQ(OpensslOpens(File("env.der", Unbase64(sealed["envSeal"].asString()))), kData);
    const Json::Value opened =
        Call(Request("envOpen", {{"data", sealed["envSeal"]}, {"cert", cert}}));
    ExpectSuccess(opened);
    EXPECT_EQ(opened["envOpen"], kData);
    const Json::Value raw =
        Call(Request("envOpen", {{"data", sealed["envSeal"]}, {"base64Result", 1}}));
    EXPECT_EQ(raw["envOpen"], Base64(kData));
  }
}

TEST_F(AgentNetonex, FileSignaturesEnvelopesAndTheSm4CipherInATrustedFolder) {
  // 200,039 bytes, far more than one RSA block, so the envelope has to carry the file under a
  // symmetric key.
  const std::string src =
      agent_->machine().writeFile(trusted_ + "/contract.pdf", std::string(200000, 'c') + kData);
  const Json::Value signed_ = Call(Request("pkcs1File", {{"filePath", src}, {"defaultSelect", 0}}));
  ExpectSuccess(signed_);
  EXPECT_TRUE(
      OpensslVerifiesPkcs1(signed_["cert"].asString(), signed_["signData"].asString(), src));
  ExpectSuccess(Call(
      Request("pkcs1FileVerify",
              {{"filePath", src}, {"signData", signed_["signData"]}, {"cert", signed_["cert"]}})));

  const std::string sealed = trusted_ + "/contract.env", opened = trusted_ + "/contract.out";
  ExpectSuccess(Call(Request("envSealFile", {{"srcFile", src}, {"dstFile", sealed}})));
  // envSealFile writes the DER bytes themselves, not Base64 as envSeal answers, so the file goes
  // to openssl as it is.
  EXPECT_EQ(OpensslOpens(sealed), platform::testing::TempMachine::readFile(src));
  ExpectSuccess(Call(Request("envOpenFile", {{"srcFile", sealed}, {"dstFile", opened}})));
  EXPECT_EQ(platform::testing::TempMachine::readFile(opened),
            platform::testing::TempMachine::readFile(src));

  const std::string enc = trusted_ + "/contract.sm4", back = trusted_ + "/contract.back";
  const Json::Value encrypted = Call(Request("sm4EncFile", {{"srcFile", src}, {"dstFile", enc}}));
  ExpectSuccess(encrypted);
  const std::string key = encrypted["key"].asString();
  // 32 hex digits are the 16 bytes of an SM4 key, in the form openssl's -K takes. The assertion
  // stops the test before a malformed key gets into the command line.
  ASSERT_EQ(key.size(), 32u) << encrypted.toStyledString();
  // cmp is silent when both sides agree, so "same" comes back just for identical bytes. That
  // covers the padding too: 200,039 bytes leave 7 in the last block, openssl adds 9, and the
  // cipher text must be 200,048 bytes long.
  EXPECT_EQ(Shell("openssl enc -sm4-cbc -K " + key + " -iv " + platform::testing::Hex(kSm4Iv) +
                  " -in " + Quoted(src) + " | cmp - " + Quoted(enc) + " && echo same"),
            "same");
  ExpectSuccess(Call(Request("sm4DecFile", {{"srcFile", enc}, {"dstFile", back}, {"key", key}})));
  EXPECT_EQ(platform::testing::TempMachine::readFile(back),
            platform::testing::TempMachine::readFile(src));
  // Taken before the request, so that the wait below looks for the record of this failure and not
  // for an earlier one.
  const std::size_t logBefore = agent_->LogText().size();
  const Json::Value wrongKey =
      Call(Request("sm4DecFile", {{"srcFile", enc},
                                  {"dstFile", trusted_ + "/never"},
                                  {"key", "ffffffffffffffffffffffffffffffff"}}));
  EXPECT_NE(wrongKey["resultCode"], 0);
  EXPECT_FALSE(std::filesystem::exists(trusted_ + "/never"));
  // Neither the key nor the signed text reached the agent's log.
  std::string log;
  // The agent records a failed sm4DecFile under the name DESDecFile. Waiting for that record first
  // makes sure the log already covers the failure when it is searched for the key and the text.
  ASSERT_TRUE(
      agent_->WaitForRecord("Function:CParseRequest::DESDecFile | failed", logBefore, &log));
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(kData), std::string::npos);
}

// A file that is not there inside a trusted folder may be named: the control's read failure
// tells the page so, not the refusal that would send the user to the settings.
TEST_F(AgentNetonex, AMissingFileInATrustedFolderIsTheControlsReadFailure) {
  // The target lies in the trusted folder as well, so the unreadable source is the one thing that
  // can stop these requests. None of them may leave an empty target behind.
  const std::string missing = trusted_ + "/never-written.txt", dst = trusted_ + "/never-made.out";
  const Json::Value requests[] = {
      Request("pkcs1File", {{"filePath", missing}, {"defaultSelect", 0}}),
      Request("envSealFile", {{"srcFile", missing}, {"dstFile", dst}}),
      Request("sm4EncFile", {{"srcFile", missing}, {"dstFile", dst}}),
  };
  for (const Json::Value& request : requests) {
    SCOPED_TRACE(request["action"].asString());
    const Json::Value answer = Call(request);
    EXPECT_EQ(answer["resultCode"], kControlReadFile) << answer.toStyledString();
    EXPECT_NE(answer["errorString"].asString().find("cannot be read"), std::string::npos)
        << answer.toStyledString();
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
}

TEST_F(AgentNetonex, APathTheUserNeverGrantedIsRefusedAndAChosenFolderIsGranted) {
  const std::string folder = Scratch("chosen");
  const std::string src = agent_->machine().writeFile(folder + "/letter.txt", kData);
  const std::string dst = folder + "/letter.sm4";
  const Json::Value refused = Call(Request("sm4EncFile", {{"srcFile", src}, {"dstFile", dst}}));
  EXPECT_EQ(refused["resultCode"], 8070) << refused.toStyledString();
  EXPECT_NE(refused["errorString"], "");
  EXPECT_FALSE(std::filesystem::exists(dst));
  // A relative path is refused with the same code as an ungranted one, whether it is a plain name
  // or climbs out with Windows separators.
  for (const char* relative : {"letter.txt", "..\\..\\letter.txt"}) {
    EXPECT_EQ(Call(Request("pkcs1File", {{"filePath", relative}}))["resultCode"], 8070);
  }

  // The user chooses the folder in the agent's folder dialog: its files may be used from now on.
  ASSERT_TRUE(platform::dialog::queuePath(folder));
  Json::Value param(Json::objectValue);
  param["title"] = "Choose";
  // The grant is made through the agent's other protocol, whose answers carry ErrorCode instead of
  // resultCode, and it counts for /netonex too: the request refused above is repeated unchanged
  // and succeeds.
  const Json::Value chosen = CallMethod(ports_.http, "SOF_SelectFolderDialog", param);
  ASSERT_EQ(chosen["ErrorCode"], 0) << chosen.toStyledString();
  const Json::Value granted = Call(Request("sm4EncFile", {{"srcFile", src}, {"dstFile", dst}}));
  ExpectSuccess(granted);
  EXPECT_TRUE(std::filesystem::exists(dst));
  // A folder beside it is not.
  const std::string other = agent_->machine().writeFile(Scratch("chosen2/x.txt"), "x");
  // "chosen2" begins with the name of the granted folder, so a check that merely compared the
  // beginning of the path would let this file through.
  EXPECT_EQ(Call(Request("pkcs1File", {{"filePath", other}}))["resultCode"], 8070);
}

TEST_F(AgentNetonex, TokenInfoGivesTheDemoTokensFacts) {
  const Json::Value info = Call(Request("skfTokenInfo"));
  ExpectSuccess(info);
  tokenstore::TokenInfo demo;
  // Read straight from the token store and not through the agent, so the two accounts of the token
  // are independent. Two tokens are present and the request names neither; the answer must be
  // about the RSA one.
  ASSERT_TRUE(tokenstore::tokenInfo(kRsaToken, &demo));
  EXPECT_EQ(info["Name"], "Velmora RSA Token");
  EXPECT_EQ(info["Name"], demo.label);
  EXPECT_EQ(info["Manufacturer"], demo.manufacturer);
  EXPECT_EQ(info["SerialNumber"], kRsaToken);
  EXPECT_EQ(info["HWVersion"], demo.hardwareVersion);
  EXPECT_EQ(info["FirmwareVersion"], demo.firmwareVersion);
  EXPECT_EQ(info["ProviderModuleName"], "VelmoraSoftToken.dll");
}

TEST_F(AgentNetonex, CertificateDescriptionsAgreeWithOpensslX509) {
  const Json::Value selected =
      Call(Request("selectCertificate", {{"certType", 1}, {"defaultSelect", 0}}));
  ExpectSuccess(selected);
  const std::string der = File("selected.der", Unbase64(selected["Content"].asString()));
  // openssl prints "name=value", and the text after the first '=' is kept: "subject=CN=x" gives
  // "CN=x". Without any '=' the whole output is kept, because npos + 1 wraps round to 0.
  auto x509 = [&](const std::string& options) {
    const std::string out =
        Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout " + options);
    return out.substr(out.find('=') + 1);
  };
  std::string fingerprint;
  for (char c : x509("-fingerprint -sha1"))
    if (c != ':') fingerprint += c;
  // The -esc_msb option turns off the escaping of non-ASCII bytes that RFC2253 output would bring,
  // so names in Chinese compare as plain UTF-8.
  EXPECT_EQ(selected["Subject"], x509("-subject -nameopt RFC2253,-esc_msb"));
  EXPECT_EQ(selected["Issuer"], x509("-issuer -nameopt RFC2253,-esc_msb"));
  EXPECT_EQ(selected["SerialNumberHex"], x509("-serial"));
  EXPECT_EQ(selected["ThumbprintSHA1"], fingerprint);
  // Collects the hex digits of the whole output in upper case, dropping the colons. Letters of the
  // headings get in as well ("Key" adds an E), which is why the identifiers are searched for and
  // not compared for equality.
  std::string ids;
  for (char c : Shell("openssl x509 -inform DER -in " + Quoted(der) +
                      " -noout -ext subjectKeyIdentifier,authorityKeyIdentifier"))
    if (std::isxdigit(static_cast<unsigned char>(c))) ids += char(std::toupper(c));
  EXPECT_NE(ids.find(selected["Keyid"].asString()), std::string::npos);
  EXPECT_NE(ids.find(selected["IssuerKeyid"].asString()), std::string::npos);
  // The ISO form is "YYYY-MM-DD HH:MM:SSZ"; the first 19 characters leave out the closing Z.
  EXPECT_EQ(selected["NotAfterSystemTime"], x509("-enddate -dateopt iso_8601").substr(0, 19));

  // selectCert describes the same certificate under shorter names, so the answer is held against
  // the one already checked with openssl.
  const Json::Value subject = Call(Request("selectCert"));
  ExpectSuccess(subject);
  EXPECT_EQ(subject["subject"], selected["Subject"]);
  EXPECT_EQ(subject["serial"], selected["SerialNumberHex"]);
  EXPECT_EQ(subject["notEnd"], selected["NotAfterSystemTime"]);
  EXPECT_EQ(subject["issuer"], selected["Issuer"]);
}

// A PIN the user mistypes is answered with the token's code and the tries left on every action
// that uses the key, and the right one gives the tries back.
TEST_F(AgentNetonex, AWrongPinIsAnsweredWithTheTokensCodeAndTheTriesLeft) {
  const std::string src = agent_->machine().writeFile(trusted_ + "/pin.txt", kData);
  // The envelope and the cipher text are made first, as input for the envOpen and decrypt cases.
  // Sealing and encrypting need no private key and so do not touch the retry counter.
  const Json::Value sealed = Call(Request("envSeal", {{"data", kData}}));
  ExpectSuccess(sealed);
  const Json::Value encrypted = Call(Request("encrypt", {{"data", kData}}));
  ExpectSuccess(encrypted);
  // The certificates the dialog shows first, which the user chooses before typing the PIN.
  const std::string signing =
      Call(Request("selectCertificate", {{"certType", 1}}))["ThumbprintSHA1"].asString();
  const std::string encryption =
      Call(Request("selectCertificate", {{"certType", 2}}))["ThumbprintSHA1"].asString();
  ASSERT_FALSE(signing.empty());
  ASSERT_FALSE(encryption.empty());
  auto retriesLeft = [] {
    tokenstore::TokenInfo info;
    EXPECT_TRUE(tokenstore::tokenInfo(kRsaToken, &info));
    return info.userRetriesLeft;
  };
  const struct {
    Json::Value request;
    std::string chosen;
  } cases[] = {
      {Request("pkcs1", {{"data", kData}}), signing},
      {Request("pkcs7", {{"data", kData}}), signing},
      {Request("pkcs1File", {{"filePath", src}, {"defaultSelect", 0}}), signing},
      {Request("envOpen", {{"data", sealed["envSeal"]}}), encryption},
      {Request("decrypt", {{"data", encrypted["encData"]}}), encryption},
  };
  const int all = retriesLeft();
  // With a single try left, the first wrong PIN would use up the token's last one and spoil the
  // remaining cases.
  ASSERT_GT(all, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request["action"].asString());
    // A full counter at the start of each round shows that the right PIN of the round before gave
    // the try back.
    ASSERT_EQ(retriesLeft(), all);
    // The queue is served in order and before the standing answers: first the certificate, by its
    // thumbprint, then the PIN.
    ASSERT_TRUE(tokendialogs::queueAnswer(c.chosen));
    ASSERT_TRUE(tokendialogs::queueAnswer("000000"));
    const Json::Value wrong = Call(c.request);
    EXPECT_EQ(wrong["resultCode"], kControlPinWrong) << wrong.toStyledString();
    // With 6 tries at the start the message must contain "5 tries left"; with 2 it must contain "1
    // try left".
    const std::string left = std::to_string(all - 1) + (all - 1 == 1 ? " try left" : " tries left");
    EXPECT_NE(wrong["errorString"].asString().find(left), std::string::npos)
        << wrong.toStyledString();
    EXPECT_EQ(retriesLeft(), all - 1);
    // Both queued answers must have been used. A second PIN dialog in the same call would have met
    // the standing right PIN, and the call would have succeeded.
    EXPECT_EQ(platform::dialog::pendingAnswers(), 0u);
    // The checks above do not end the test, so an answer left over from a failed round must not
    // reach the call that is meant to succeed.
    platform::dialog::clearQueue();
    // The right PIN (the user's standing answer) gives the tries back.
    ExpectSuccess(Call(c.request));
  }
  EXPECT_EQ(retriesLeft(), all);
}

// The control's faults (its fault switch) as a page sees them.
TEST_F(AgentNetonex, AFailureTheControlCallsSuccessIsAnsweredWithTheAgentsCodeAndMessage) {
  const std::string faults = agent_->machine().root() + "/controls/netonex-faults";
  // A line names a member of the control by its number and then the fault it shows: pkcs1 runs
  // into 26 and pkcs7 into 30. The file is changed between calls without restarting the agent.
  agent_->machine().writeFile(faults,
                              "INetonexCertificate#26 error 0 成功\n"
                              "INetonexCertificate#30 error 0 成功\n");
  const Json::Value pkcs1 = Call(Request("pkcs1", {{"data", kData}}));
  const Json::Value pkcs7 = Call(Request("pkcs7", {{"data", kData}}));
  agent_->machine().writeFile(faults,
                              "INetonexCertificate#26 error 5 the token is busy\n"
                              "INetonexCertificate#30 error 5 the token is busy\n");
  const Json::Value busy[] = {Call(Request("pkcs1", {{"data", kData}})),
                              Call(Request("pkcs7", {{"data", kData}}))};
  // Here the call itself fails with an HRESULT, not with an error code the control reports. The
  // page gets the agent's own 8005 and not the HRESULT.
  agent_->machine().writeFile(faults, "INetonexCollection#23 hresult 0x80004005\n");
  const Json::Value failedCall = Call(Request("encrypt", {{"data", kData}}));
  // The agent is shared, so the faults are lifted before the answers are checked. The last call of
  // the test shows that signing works again.
  std::filesystem::remove(faults);
  EXPECT_EQ(pkcs1["resultCode"], 8009) << pkcs1.toStyledString();
  EXPECT_EQ(pkcs1["errorString"], PageMessage(8009));
  EXPECT_FALSE(pkcs1.isMember("signData"));
  EXPECT_EQ(pkcs7["resultCode"], 8011) << pkcs7.toStyledString();
  EXPECT_EQ(pkcs7["errorString"], PageMessage(8011));
  // The code the control reports reaches the page as it is.
  for (const Json::Value& answer : busy) {
    EXPECT_EQ(answer["resultCode"], 5) << answer.toStyledString();
    EXPECT_EQ(answer["errorString"], "the token is busy");
  }
  EXPECT_EQ(failedCall["resultCode"], 8005) << failedCall.toStyledString();
  ExpectSuccess(Call(Request("pkcs1", {{"data", kData}})));
}

// The settings are read for every request: the control traces its calls only while DEBUG is 1,
// PKCS#7 signing included.
TEST_F(AgentNetonex, TheDebugSettingCountsFromTheNextRequestOn) {
  const std::string output = agent_->machine().scratch() + "/agent-output.txt";
  // Counts the trace lines of member 30, the one pkcs7 reaches. The output file belongs to the
  // whole suite, so the checks use the difference from the count at the start.
  auto traces = [&] {
    const std::string text = platform::testing::TempMachine::readFile(output);
    size_t n = 0;
    for (size_t at = text.find("NetONEX: INetonexCertificate#30"); at != std::string::npos;
         at = text.find("NetONEX: INetonexCertificate#30", at + 1))
      ++n;
    return n;
  };
  const size_t before = traces();
  ExpectSuccess(Call(Request("pkcs7", {{"data", kData}})));
  EXPECT_EQ(traces(), before);
  // WriteConfig() replaces the whole configuration, so the trusted folder has to be named again
  // each time. The second rewrite both ends the tracing and restores the settings the other tests
  // rely on.
  agent_->WriteConfig(ports_, "[SYSTEM]\r\nDEBUG=1\r\n[FILE]\r\nTRUSTEDDIRS=" + trusted_ + "\r\n");
  ExpectSuccess(Call(Request("pkcs7", {{"data", kData}})));
  EXPECT_EQ(traces(), before + 1);
  agent_->WriteConfig(ports_, "[FILE]\r\nTRUSTEDDIRS=" + trusted_ + "\r\n");
  ExpectSuccess(Call(Request("pkcs7", {{"data", kData}})));
  EXPECT_EQ(traces(), before + 1);
}

// The road a web page takes: a page served over HTTPS asks the agent's HTTPS port with fetch().
TEST_F(AgentNetonex, BrowserPageSignsPkcs7OverHttpsWithFetch) {
  if (!HaveChromium()) GTEST_SKIP() << "no chromium";
  const std::string dir = Scratch("page-tls");
  std::filesystem::create_directories(dir);
  // Makes a root of the page's own and a server certificate under it. The address is in
  // subjectAltName because Chromium matches the host against that and ignores the common name.
  Shell("cd " + Quoted(dir) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Page Test Root'"
        " -keyout root.key -out root.pem -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout page.key"
        " -out page.csr 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n"
        "basicConstraints=CA:FALSE\\n' > page.ext"
        " && openssl x509 -req -in page.csr -CA root.pem -CAkey root.key -CAcreateserial"
        " -days 2 -extfile page.ext -out page.pem 2>&1");
  // This text is pasted into a JavaScript literal in single quotes, so it must hold no quote,
  // backslash or line break; kData, which ends in a newline, would not do.
  const std::string data = "网页签名 through NetONEX";
  // fetch() sends a string body as text/plain, which needs no CORS preflight, but the page can
  // read the answer just because the agent allows its origin. Success and failure both end in
  // "done", so a failure shows its reason in the page.
  const std::string page =
      R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="out">pending</pre>
<script>
(async () => {
  let line;
  try {
    const r = await fetch('https://127.0.0.1:)" +
      std::to_string(ports_.ssl) + R"(/netonex', {method: 'POST', body: JSON.stringify(
        {action: 'pkcs7', data: ')" +
      data + R"('})});
    const j = await r.json();
    line = 'answer ' + j.resultCode + ' sig=' + j.signData;
  } catch (e) {
    line = 'failed ' + e;
  }
  document.getElementById('out').textContent = 'done ' + line;
})();
</script></body></html>)";
  PageServer server(page, dir + "/page.pem", dir + "/page.key");
  ASSERT_TRUE(server.ok());
  const std::string home = dir + "/home";
  // Chromium on Linux looks for user-added roots in .pki/nssdb under the home directory, so the
  // database has to lie at this path in the home given to LoadInChromium().
  const std::string db = "sql:" + home + "/.pki/nssdb";
  std::filesystem::create_directories(home + "/.pki/nssdb");
  Shell("certutil -d " + Quoted(db) + " -N --empty-password 2>&1");
  // "C,," trusts the certificate as an authority for TLS servers. Both roots are needed: this one
  // for the fetch to the agent, the next for the page itself.
  Shell("certutil -d " + Quoted(db) + " -A -t 'C,,' -n 'agent root' -a -i " +
        Quoted(agent_->rootCaPath()) + " 2>&1");
  Shell("certutil -d " + Quoted(db) + " -A -t 'C,,' -n 'page root' -a -i " +
        Quoted(dir + "/root.pem") + " 2>&1");
  const std::string dom = LoadInChromium(server.url(), agent_->machine().scratch(), home);
  std::smatch m;
  // Base64 has no character that HTML escapes, so the signature can be taken from the dumped page
  // as it stands.
  ASSERT_TRUE(std::regex_search(dom, m, std::regex("done answer 0 sig=([A-Za-z0-9+/=]+)"))) << dom;
  const std::string out = Scratch("browser-content.bin");
  ASSERT_TRUE(Succeeds("openssl cms -verify -binary -inform DER -in " +
                       Quoted(File("browser.p7", Unbase64(m[1].str()))) + " -CAfile " +
                       Quoted(tokenstore::caCertificatePath()) + " -out " + Quoted(out)));
  EXPECT_EQ(platform::testing::TempMachine::readFile(out), data);
}

}  // namespace
