// Token devices, containers, enrolment and labels through the running agent: the suite's controls
// registered in a machine of the test's own with soft tokens, the requests the tokens make checked
// by openssl, the test CA issuing their certificates, and the labels read from the printer's
// spool folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_install.h"
#include "platform/testing/shell.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/textconv.h"
#include "tokendialogs/standing_answers.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::Quoted;
using platform::testing::runCommand;
using platform::testing::Shell;
namespace fs = std::filesystem;

constexpr char kUserPin[] = "user#4321";
constexpr char kAdminPin[] = "admin#8765";
// An SM2 signature covers a hash that includes the signer's id, so openssl must be given the same
// id as the signer used or a good signature fails its check.
constexpr char kSm2Id[] = "1234567812345678";
// The number of tries every PIN starts with. Loops that count down to the last try send kTries - 1
// wrong PINs, so 4 gives 3, 2, 1.
constexpr int kTries = 4;
// The authority's site, which the agent's setting names as the one that may send the
// administrator PIN.
constexpr char kAuthority[] = "https://ca.example";

struct Token {
  const char* serial;
  tokenstore::KeyType type;
  int keyType;  // as the pages name it
};
// Several tests share this token and kSm2. They keep apart by container names of their own, such
// as enrol-1, csp-1 and to-delete, and must leave the user PIN with all its tries.
const Token kRsa{"ENROL-RSA", tokenstore::KeyType::Rsa2048, 1};
const Token kSm2{"ENROL-SM2", tokenstore::KeyType::Sm2, 2};
// Only the PIN tests use these, so the others never meet a token near its last try.
const Token kPins{"PINS-RSA", tokenstore::KeyType::Rsa2048, 1};
// Its test leaves the administrator PIN at one try for the rest of the suite, so no other test can
// use that PIN.
const Token kAdmin{"ADMIN-SM2", tokenstore::KeyType::Sm2, 2};
// Ends its test with one user PIN try left, and is therefore kept apart as well.
const Token kRace{"RACE-RSA", tokenstore::KeyType::Rsa2048, 1};

// Builds both parameters and expected answers. Comparing a whole answer with such an object also
// fails on a member too many, which checks of single members would miss.
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

std::string Base64(const std::string& bytes) { return tarnwick::CBase64().EncodeString(bytes); }
std::string Unbase64(const std::string& text) { return tarnwick::CBase64().DecodeString(text); }

// All tests of this fixture share one running agent and one set of tokens, so whatever a test
// leaves on a token, in the spool folder or in the printer's setting is still there for the next.
// A test that changes something shared has to put it back.
class AgentToken : public ::testing::Test {
 protected:
  // Settings, controls and tokens are put in place before the agent starts. The standing PINs
  // answer the PIN dialog for kRsa and kSm2, so a signature request that carries no PIN can finish
  // unattended.
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    agent_->WriteConfig(ports_, std::string("[PIN]\r\nADMINORIGINS=") + kAuthority + "\r\n");
    ASSERT_TRUE(agent_->InstallControl());
    ASSERT_TRUE(agent_->InstallLabelPrint());
    // Label and maker are built from the serial, for example "Label ENROL-RSA". Later tests find a
    // token by that label, both in certificate searches and as the provider's token name.
    for (const Token& t : {kRsa, kSm2, kPins, kAdmin, kRace}) {
      tokenstore::NewToken wanted;
      wanted.serial = t.serial;
      wanted.label = std::string("Label ") + t.serial;
      wanted.manufacturer = std::string("Maker ") + t.serial;
      wanted.keyType = t.type;
      wanted.userPin = kUserPin;
      wanted.adminPin = kAdminPin;
      wanted.maxRetries = kTries;
      std::string error;
      ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
      ASSERT_TRUE(tokenstore::plug(t.serial, &error)) << error;
    }
    // The user types the PIN when a signature asks for it.
    ASSERT_TRUE(tokendialogs::setStandingPin(kRsa.serial, kUserPin));
    ASSERT_TRUE(tokendialogs::setStandingPin(kSm2.serial, kUserPin));
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  // The exit code of 0 also shows that the agent lasted through all the tests. The installation is
  // released here rather than when the program's static objects are destroyed.
  static void TearDownTestSuite() {
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
  }
  void SetUp() override { ASSERT_TRUE(agent_); }

  static Json::Value Call(const std::string& method, const Json::Value& param) {
    return CallMethod(ports_.http, method, param);
  }
  // Sends the request as coming from kAuthority. The methods that carry the administrator PIN,
  // UnlockUserPass and ChangeAdminPass, are called this way, the others through Call.
  static Json::Value CallAdmin(const std::string& method, const Json::Value& param) {
    return CallMethodFrom(ports_.http, kAuthority, method, param);
  }
  // Leaves Result out, because it is an object for methods that return data and the number 0 for
  // those that do not.
  static bool Succeeded(const Json::Value& answer) {
    return answer["ErrorCode"] == 0 && answer["ErrorMsg"] == "" && answer["Status"] == 1;
  }
  // The success answer's Result member; fails the test for any other answer.
  static std::string Result(const Json::Value& answer, const char* member) {
    EXPECT_TRUE(Succeeded(answer)) << answer.toStyledString();
    return answer["Result"].isObject() ? answer["Result"][member].asString() : std::string();
  }
  // For methods that return no data: the answer must consist of exactly these four members.
  static void ExpectDone(const Json::Value& answer) {
    EXPECT_EQ(answer, Object({{"ErrorCode", 0}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 1}}))
        << answer.toStyledString();
  }
  // The message is not compared, so callers that care about its text check it themselves.
  static void ExpectFailure(const Json::Value& answer, int code) {
    EXPECT_EQ(answer["ErrorCode"], code) << answer.toStyledString();
    EXPECT_EQ(answer["Result"], 0) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0) << answer.toStyledString();
  }
  static std::string File(const std::string& name, const std::string& content) {
    return agent_->machine().writeFile(agent_->machine().scratch() + "/" + name, content);
  }
  static std::string Scratch(const std::string& name) {
    return agent_->machine().scratch() + "/" + name;
  }
  // The arguments reach the shell as they stand, so callers quote each path. The return value is
  // the tool's output, which for "token ca issue" is the certificate.
  static std::string EmulatedPc(const std::string& args) {
    return Shell(Quoted(std::string(VELMORA_STANDINS_DIR) + "/emulated-pc") + " " + args);
  }

  // Precedes the calls that make keys or write files without carrying a PIN. A right PIN also
  // gives back all the tries, which ARefusedSignaturePinSaysTheTriesLeftInThePagesCharacters uses
  // to restore kSm2.
  static void Login(const Token& t) {
    ExpectDone(Call("VerifyUserPin", Object({{"sDeviceSN", t.serial}, {"sUserPin", kUserPin}})));
  }
  static void NewKeyPair(const Token& t, const std::string& container) {
    ExpectDone(Call("GenerateKeyPair", Object({{"sDeviceSN", t.serial},
                                               {"sContainerName", container},
                                               {"bSign", 1},
                                               {"iKeyType", t.keyType}})));
  }
  // Returns whatever device information the type selects, as text: 7 gives the user PIN's tries
  // and 8 the administrator PIN's, while 1 gives the label and 3 the serial. Counts are therefore
  // compared with std::to_string.
  static std::string Tries(const Token& t, int type) {
    return Result(Call("GetDeviceInfo", Object({{"sDeviceSN", t.serial}, {"iType", type}})),
                  "sDeviceInfo");
  }

  // openssl's check of a request's own signature: its output, which says "verify OK" when the
  // signature holds (openssl 3.0 exits with 0 either way).
  static std::string RequestCheck(const Token& t, const std::string& request, bool pem) {
    // With pem false the request is Base64 of DER and is decoded before it is written; a PEM
    // request goes into the file unchanged.
    const std::string path = File(pem ? "req.pem" : "req.der", pem ? request : Unbase64(request));
    // Only SM2 needs the signer's id. The error stream is merged in so that the verdict is found
    // on whichever stream openssl prints it.
    return runCommand("openssl req -in " + Quoted(path) + (pem ? "" : " -inform DER") +
                      " -noout -verify" +
                      (t.type == tokenstore::KeyType::Sm2 ? std::string(" -vfyopt distid:") + kSm2Id
                                                          : std::string()) +
                      " 2>&1");
  }
  static std::string Spool() { return agent_->machine().root() + "/spool/labels"; }
  // A spool folder that does not exist yet gives an empty list instead of an exception. Directory
  // order is unspecified, so the paths are sorted; tests take the last one as the newest label,
  // which needs file names that sort in printing order.
  static std::vector<std::string> Labels() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Spool(), ec)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Rewrites the printer's whole setting, which stays in force for later tests until it is written
  // again.
  static void PrinterAnswers(const std::string& value) {
    agent_->machine().writeFile(agent_->machine().root() + "/labelprint.ini",
                                "[printer]\nanswer=" + value + "\n");
  }
  // Switching esc_msb off keeps Chinese characters readable instead of escaped. The RFC2253 form
  // lists the name parts from last to first, so a result starting with CN comes from a request
  // that encodes CN last.
  static std::string RequestSubject(const std::string& request) {
    return Shell("openssl req -inform DER -in " + Quoted(File("subj.der", Unbase64(request))) +
                 " -noout -subject -nameopt RFC2253,-esc_msb");
  }

  // GoogleTest makes a new fixture object for each test, so what has to outlive a single test is
  // static.
  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
};

std::unique_ptr<AgentInstall> AgentToken::agent_;
Ports AgentToken::ports_;

// Meant for the output of "openssl req"; "openssl dgst" says "Verified OK", which this does not
// match. Asking for the absence of a failure as well keeps mixed output from passing.
bool VerifiesOk(const std::string& output) {
  return output.find("verify OK") != std::string::npos &&
         output.find("verify failure") == std::string::npos;
}

TEST_F(AgentToken, KeyPairsGiveRequestsThatOpensslAcceptsAndCertificatesOfTheTestCaGoOnTheToken) {
  for (const Token& t : {kRsa, kSm2}) {
    SCOPED_TRACE(t.serial);
    Login(t);
    NewKeyPair(t, "enrol-1");
    // Container and serial together, such as "enrol-1 ENROL-RSA", make the subject search below
    // find this pass's certificate and not one of another token or test.
    const std::string marker = "enrol-1 " + std::string(t.serial);
    const std::string dn = "CN=张三 " + marker + ",O=Velmora,C=CN";
    const Json::Value param =
        Object({{"sDeviceSN", t.serial}, {"sContainerName", "enrol-1"}, {"sDN", dn}, {"bSign", 1}});
    const std::string request = Result(Call("ExportPKCS10", param), "sP10");
    EXPECT_TRUE(VerifiesOk(RequestCheck(t, request, false))) << RequestCheck(t, request, false);
    const std::string subject = RequestSubject(request);
    EXPECT_NE(subject.find("CN=张三 " + marker), std::string::npos) << subject;
    EXPECT_NE(subject.find("O=Velmora"), std::string::npos) << subject;
    // A request whose signature was changed is refused by the same check.
    std::string damaged = Unbase64(request);
    // The signature is the last element of a request, so the third byte from the end lies inside
    // it. Flipping one bit leaves all DER lengths intact: openssl can still read the request, and
    // only the signature check fails.
    damaged[damaged.size() - 3] ^= 0x01;
    EXPECT_FALSE(VerifiesOk(RequestCheck(t, Base64(damaged), false)));
    // The same parameters as ExportPKCS10, but this method answers in PEM, so the request is
    // checked without decoding Base64.
    const std::string pem = Result(Call("ExportCFCAPKCS10", param), "sP10");
    EXPECT_TRUE(VerifiesOk(RequestCheck(t, pem, true))) << RequestCheck(t, pem, true);

    // The public key is the one the request carries.
    const std::string key =
        Result(Call("ExportPubKey",
                    Object({{"sDeviceSN", t.serial}, {"sContainerName", "enrol-1"}, {"bSign", 1}})),
               "sPubKey");
    // Both commands print the key as PEM, so the two texts are equal exactly when the keys are,
    // whatever the form they came in.
    EXPECT_EQ(Shell("openssl pkey -pubin -inform DER -in " +
                    Quoted(File("pub.der", Unbase64(key))) + " -outform PEM"),
              Shell("openssl req -inform DER -in " + Quoted(File("r.der", Unbase64(request))) +
                    " -noout -pubkey"));

    // The test CA issues the certificate; ImportSignCert puts it on the token.
    const std::string cert = EmulatedPc("token ca issue " + Quoted(File("req.p10", request)));
    ExpectDone(
        Call("ImportSignCert",
             Object({{"sDeviceSN", t.serial}, {"sContainerName", "enrol-1"}, {"sCert", cert}})));
    const std::string certFile = File("issued.pem", cert);
    // Content is compared as text, so the DER is encoded without line breaks, as the agent returns
    // it.
    const std::string der =
        Shell("openssl x509 -in " + Quoted(certFile) + " -outform DER | base64 -w0");
    // The token now holds it: the agent finds it there and describes it.
    const Json::Value info = Call("SOF_GetCertInfo", Object({{"subjectContains", marker},
                                                             {"keyUsage", 32},
                                                             {"defaultSelect", 1},
                                                             {"noCertErr", 1}}));
    ASSERT_TRUE(Succeeded(info)) << info.toStyledString();
    EXPECT_EQ(info["Result"]["Content"], der);
    // Ties the certificate to the token of this pass, since all the tokens are plugged in at once.
    EXPECT_EQ(info["Result"]["DeviceSN"], t.serial);
    // Its key signs: openssl verifies the PKCS#1 signature with the issued certificate.
    const std::string data = "合同 2024";
    // The thumbprint from the search selects the key. The request carries no PIN, so the dialog's
    // standing PIN is what lets the signature go through.
    const Json::Value signature = Call(
        "SOF_Pkcs1String", Object({{"data", data}, {"finger", info["Result"]["ThumbprintSHA1"]}}));
    ASSERT_TRUE(Succeeded(signature)) << signature.toStyledString();
    EXPECT_EQ(signature["Result"]["cert"], der);
    const std::string pub = Scratch("issued.pub.pem");
    Shell("openssl x509 -in " + Quoted(certFile) + " -noout -pubkey -out " + Quoted(pub));
    const bool sm2 = t.type == tokenstore::KeyType::Sm2;
    // The signature covers the text in the ANSI code page, not the UTF-8 of the JSON, so the data
    // file is written from AnsiBytes. The digest follows the key: SM3 for SM2 and SHA-256 for RSA.
    EXPECT_EQ(
        runCommand("openssl dgst " + std::string(sm2 ? "-sm3" : "-sha256") + " -verify " +
                   Quoted(pub) + " -signature " +
                   Quoted(File("sig.bin", Unbase64(signature["Result"]["signData"].asString()))) +
                   (sm2 ? std::string(" -sigopt distid:") + kSm2Id : std::string()) + " " +
                   Quoted(File("data.bin", AnsiBytes(data))) + " 2>&1"),
        "Verified OK\n");

    // A certificate of another key pair is refused, and the token keeps the one it has.
    NewKeyPair(t, "enrol-2");
    const std::string other = Result(Call("ExportPKCS10", Object({{"sDeviceSN", t.serial},
                                                                  {"sContainerName", "enrol-2"},
                                                                  {"sDN", "CN=other"},
                                                                  {"bSign", 1}})),
                                     "sP10");
    const std::string otherCert = EmulatedPc("token ca issue " + Quoted(File("o.p10", other)));
    const Json::Value refused = Call(
        "ImportSignCert",
        Object({{"sDeviceSN", t.serial}, {"sContainerName", "enrol-1"}, {"sCert", otherCert}}));
    // The certificate for enrol-2 does not fit the key in enrol-1, and that mismatch is answered
    // with 10102.
    ExpectFailure(refused, 10102);
    EXPECT_FALSE(refused["ErrorMsg"].asString().empty());
    // The refused certificate has the subject "CN=other", so had it replaced the first one, this
    // search for the marker would no longer return the same DER.
    const Json::Value kept = Call("SOF_GetCertInfo", Object({{"subjectContains", marker},
                                                             {"keyUsage", 32},
                                                             {"defaultSelect", 1},
                                                             {"noCertErr", 1}}));
    EXPECT_EQ(kept["Result"]["Content"], der) << kept.toStyledString();
  }
}

TEST_F(AgentToken, UserPinCountsDownStopsAtItsLastTryAndTheAdminPinUnlocksIt) {
  const Json::Value wrong = Object({{"sDeviceSN", kPins.serial}, {"sUserPin", "wrong-pin"}});
  EXPECT_EQ(Tries(kPins, 7), std::to_string(kTries));
  // With four tries the wrong PIN is sent three times, leaving 3, 2 and 1. Until then each one is
  // really tried and answered with 10013.
  for (int left = kTries - 1; left >= 1; --left) {
    SCOPED_TRACE(left);
    ExpectFailure(Call("VerifyUserPin", wrong), 10013);
    EXPECT_EQ(Tries(kPins, 7), std::to_string(left));
  }
  // One try left: a PIN a page sends is not tried, the right one neither; the try stays.
  for (const char* pin : {"wrong-pin", kUserPin}) {
    const Json::Value answer =
        Call("VerifyUserPin", Object({{"sDeviceSN", kPins.serial}, {"sUserPin", pin}}));
    ExpectFailure(answer, tarnwick::kErrPinLastTry);
    EXPECT_EQ(answer["ErrorMsg"], PageMessage(tarnwick::kErrPinLastTry));
    EXPECT_EQ(Tries(kPins, 7), "1");
  }
  // The user's own last wrong try, elsewhere (in the PIN dialog), locks it.
  int left = -1;
  // Goes straight to the token store, past the agent, which would have refused to spend the last
  // try.
  EXPECT_NE(tokenstore::verifyPin(kPins.serial, tokenstore::PinKind::User, "typed wrong", &left),
            tokenstore::PinResult::Ok);
  EXPECT_EQ(Tries(kPins, 7), "0");
  // Once the PIN is locked even the right one is refused, and with a code of its own, -10030
  // instead of 10013.
  ExpectFailure(
      Call("VerifyUserPin", Object({{"sDeviceSN", kPins.serial}, {"sUserPin", kUserPin}})), -10030);

  // The administrator PIN unlocks it with a new user PIN, which has all its tries.
  ExpectDone(CallAdmin("UnlockUserPass", Object({{"sDeviceSN", kPins.serial},
                                                 {"sAdminPass", kAdminPin},
                                                 {"sNewUserPass", "new#user#1"}})));
  EXPECT_EQ(Tries(kPins, 7), std::to_string(kTries));
  // The old PIN now counts as wrong and takes the tries from 4 to 3; the new PIN that follows
  // brings them back to 4.
  ExpectFailure(
      Call("VerifyUserPin", Object({{"sDeviceSN", kPins.serial}, {"sUserPin", kUserPin}})), 10013);
  ExpectDone(
      Call("VerifyUserPin", Object({{"sDeviceSN", kPins.serial}, {"sUserPin", "new#user#1"}})));
  EXPECT_EQ(Tries(kPins, 7), std::to_string(kTries));

  // The administrator PIN changes, and the old one stops working.
  ExpectDone(CallAdmin(
      "ChangeAdminPass",
      Object({{"sDeviceSN", kPins.serial}, {"sOldPass", kAdminPin}, {"sNewPass", "admin#new#2"}})));
  ExpectFailure(CallAdmin("ChangeAdminPass", Object({{"sDeviceSN", kPins.serial},
                                                     {"sOldPass", kAdminPin},
                                                     {"sNewPass", "admin#new#3"}})),
                10104);
  EXPECT_EQ(Tries(kPins, 8), std::to_string(kTries - 1));
  // Puts the original administrator PIN back, and the right old PIN restores its count from 3 to
  // 4.
  ExpectDone(CallAdmin(
      "ChangeAdminPass",
      Object({{"sDeviceSN", kPins.serial}, {"sOldPass", "admin#new#2"}, {"sNewPass", kAdminPin}})));
  EXPECT_EQ(Tries(kPins, 8), std::to_string(kTries));
}

TEST_F(AgentToken, AnAdministratorPinAtItsLastTryIsNotTriedEither) {
  const Json::Value change = Object({{"sDeviceSN", kAdmin.serial},
                                     {"sOldPass", "not the admin pin"},
                                     {"sNewPass", "admin#new#9"}});
  // Three wrong PINs take the count from 4 to 1, each answered with 10104, the administrator PIN's
  // counterpart of 10013.
  for (int left = kTries - 1; left >= 1; --left)
    ExpectFailure(CallAdmin("ChangeAdminPass", change), 10104);
  EXPECT_EQ(Tries(kAdmin, 8), "1");
  ExpectFailure(CallAdmin("ChangeAdminPass", change), tarnwick::kErrPinLastTry);
  // This PIN is the right one and goes through the other method that takes it, so the last try is
  // protected in both methods and whatever PIN is sent.
  ExpectFailure(CallAdmin("UnlockUserPass", Object({{"sDeviceSN", kAdmin.serial},
                                                    {"sAdminPass", kAdminPin},
                                                    {"sNewUserPass", "new#user#9"}})),
                tarnwick::kErrPinLastTry);
  EXPECT_EQ(Tries(kAdmin, 8), "1");
  // The two PINs count separately: spending administrator tries leaves the user PIN's untouched.
  EXPECT_EQ(Tries(kAdmin, 7), std::to_string(kTries));
}

// Pages that send wrong PINs at the same moment, on both roads that take one, cannot together
// spend the last try: only one of them finds two tries left.
TEST_F(AgentToken, PinsSentAtOnceLeaveTheLastTry) {
  const char* wrongPin = "wrong-pin";
  // Two wrong PINs bring the count from 4 to 2, the one starting point at which exactly one more
  // may be tried. The assertion below stops the test if that is not so, because the later counts
  // would mean nothing.
  for (int left = kTries - 1; left >= 2; --left)
    ExpectFailure(
        Call("VerifyUserPin", Object({{"sDeviceSN", kRace.serial}, {"sUserPin", wrongPin}})),
        10013);
  ASSERT_EQ(Tries(kRace, 7), "2");

  constexpr int kPages = 8;
  // Sized before the threads start, and each thread writes just its own element, so the answers
  // need no lock.
  std::vector<Json::Value> answers(kPages);
  std::mutex mutex;
  std::condition_variable start;
  bool go = false;
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i) {
    // The index is captured by value because the loop variable moves on while the threads run.
    pages.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The threads gather here so that their requests leave as close together as possible. The
        // predicate also covers a thread that arrives after the notification: it sees go already
        // set and does not wait.
        start.wait(lock, [&] { return go; });
      }
      // Even pages take the first road and odd pages the second, four each, so the two methods
      // have to share one guard over the count.
      answers[i] = i % 2 == 0 ? Call("VerifyUserPin",
                                     Object({{"sDeviceSN", kRace.serial}, {"sUserPin", wrongPin}}))
                              : Call("CSP_GenerateKeyPair", Object({{"tokenName", kRace.serial},
                                                                    {"containerName", "race"},
                                                                    {"userPIN", wrongPin},
                                                                    {"keyType", 1},
                                                                    {"keyBits", 2048}}));
    });
  }
  {
    // Set under the mutex so that no thread can check go, find it false and then miss the
    // notification before it sleeps.
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  start.notify_all();
  // The answers may be read only after all threads are joined.
  for (std::thread& page : pages) page.join();

  int tried = 0, kept = 0;
  for (const Json::Value& answer : answers) {
    if (answer["ErrorCode"] == 10013) ++tried;
    if (answer["ErrorCode"] == tarnwick::kErrPinLastTry) ++kept;
  }
  // Of the eight requests one is tried and takes the count from 2 to 1; the other seven must then
  // find the last try and be turned away.
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(kept, kPages - 1);
  EXPECT_EQ(Tries(kRace, 7), "1");
}

// A signature's PIN that the token refuses is answered with the tries left, said in the page's
// characters in every code page.
TEST_F(AgentToken, ARefusedSignaturePinSaysTheTriesLeftInThePagesCharacters) {
  // Finds a certificate of kSm2 by the label in its subject, so this test does not depend on the
  // enrolment test having run.
  const Json::Value info =
      Call("SOF_GetCertInfo", Object({{"subjectContains", std::string("Label ") + kSm2.serial},
                                      {"keyUsage", 32},
                                      {"defaultSelect", 1},
                                      {"noCertErr", 1}}));
  ASSERT_TRUE(Succeeded(info)) << info.toStyledString();
  const Json::Value refused = Call(
      "SOF_Pkcs1Silent",
      Object(
          {{"data", "合同"}, {"finger", info["Result"]["ThumbprintSHA1"]}, {"pwd", "wrong-pin"}}));
  // For a refused signature PIN the error code is itself the number of tries left: 3, when the
  // token starts with all 4.
  ExpectFailure(refused, kTries - 1);
  EXPECT_EQ(refused["ErrorMsg"],
            "the user PIN is wrong,剩余尝试次数：" + std::to_string(kTries - 1));
  // The right PIN gives the tries back.
  Login(kSm2);
  EXPECT_EQ(Tries(kSm2, 7), std::to_string(kTries));
}

TEST_F(AgentToken, FilesAndContainers) {
  Login(kRsa);
  const std::string content = "证书申请表 №7\nline 2";
  // Writes the text once as a public and once as a private file; the private one is why the login
  // comes first. Chinese characters, a special sign and a line break must all come back unchanged.
  for (int isPrivate : {0, 1}) {
    SCOPED_TRACE(isPrivate);
    const std::string name = "notes-" + std::to_string(isPrivate) + ".txt";
    ExpectDone(Call("WriteFile", Object({{"sDeviceSN", kRsa.serial},
                                         {"sFileName", name},
                                         {"sContent", content},
                                         {"bPrivate", isPrivate}})));
    EXPECT_EQ(Result(Call("ReadFile", Object({{"sDeviceSN", kRsa.serial}, {"sFileName", name}})),
                     "sContent"),
              content);
  }
  ExpectFailure(Call("ReadFile", Object({{"sDeviceSN", kRsa.serial}, {"sFileName", "none.txt"}})),
                10106);

  // A container made, counted, listed and deleted.
  const Json::Value one = Object({{"sDeviceSN", kRsa.serial}});
  NewKeyPair(kRsa, "to-delete");
  const Json::Value count = Call("GetContainerCount", one);
  ASSERT_TRUE(Succeeded(count)) << count.toStyledString();
  EXPECT_TRUE(count["Result"]["lConNum"].isInt());
  // Other tests add containers to this token too, so the count is compared with its own earlier
  // value and not with a fixed number.
  const int before = count["Result"]["lConNum"].asInt();
  std::string names = Result(Call("GetAllContainerName", one), "sContainers");
  // Bars around the list let the first and last names match like the others, and make the search
  // match whole names, so "to-delete" is not found inside a longer one.
  EXPECT_NE(("|" + names + "|").find("|to-delete|"), std::string::npos) << names;
  // A container the token came with, since no test here creates one of that name.
  EXPECT_NE(("|" + names + "|").find("|CONTAINER1|"), std::string::npos) << names;
  const Json::Value container =
      Object({{"sDeviceSN", kRsa.serial}, {"sContainerName", "to-delete"}});
  ExpectDone(Call("IsContainerExist", container));
  ExpectDone(Call("DeleteContainer", container));
  // A missing container is answered as a failure, 10101, where CSP_KeyExists gives a missing key
  // the success form.
  ExpectFailure(Call("IsContainerExist", container), 10101);
  EXPECT_EQ(Call("GetContainerCount", one)["Result"]["lConNum"], before - 1);
  names = Result(Call("GetAllContainerName", one), "sContainers");
  EXPECT_EQ(("|" + names + "|").find("|to-delete|"), std::string::npos) << names;
}

TEST_F(AgentToken, DevicesAndTheirInformation) {
  const Json::Value count = Call("GetDeviceCount", Json::Value());
  ASSERT_TRUE(Succeeded(count)) << count.toStyledString();
  // The five tokens that the suite's set-up plugs in. The count holds in any test order because
  // ATokenWithoutContainersListsAndCountsNone removes its extra token again.
  EXPECT_EQ(count["Result"]["lDevNum"], 5);
  std::string serials = Result(Call("GetAllDeviceSN", Json::Value()), "sDeviceSNs");
  for (const Token& t : {kRsa, kSm2, kPins, kAdmin, kRace})
    EXPECT_NE(("|" + serials + "|").find("|" + std::string(t.serial) + "|"), std::string::npos);
  EXPECT_EQ(Tries(kSm2, 1), std::string("Label ") + kSm2.serial);
  EXPECT_EQ(Tries(kSm2, 3), kSm2.serial);
  EXPECT_FALSE(Result(Call("GetCertDn", Object({{"sDeviceSN", kSm2.serial}})), "sCertDn").empty());
  // Information the token does not have, and a token that is not there: the control's failure.
  ExpectFailure(Call("GetDeviceInfo", Object({{"sDeviceSN", kSm2.serial}, {"iType", 99}})), 10001);
  const Json::Value absent =
      Call("GetDeviceInfo", Object({{"sDeviceSN", "NO-SUCH"}, {"iType", 1}}));
  // An absent token has a code of its own, -10031, so a page can tell it from information that a
  // present token lacks, 10001.
  ExpectFailure(absent, -10031);
  // The last error is the token object's own, which every request makes anew.
  const Json::Value last = Call("GetLastError", Json::Value());
  ASSERT_TRUE(Succeeded(last)) << last.toStyledString();
  // Only the types are checked, because the failures provoked above belong to objects of earlier
  // requests and leave no fixed value to expect here.
  EXPECT_TRUE(last["Result"]["ErrorCode"].isInt());
  EXPECT_TRUE(last["Result"]["ErrorMsg"].isString());
}

// A token before its enrolment has no containers: it lists none and counts none, and both are
// answers, not failures.
TEST_F(AgentToken, ATokenWithoutContainersListsAndCountsNone) {
  tokenstore::NewToken wanted;
  wanted.serial = "EMPTY-RSA";
  wanted.userPin = kUserPin;
  wanted.adminPin = kAdminPin;
  std::string error;
  ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
  ASSERT_TRUE(tokenstore::plug(wanted.serial, &error)) << error;
  // A new token comes with one container, named by the defaults in wanted. It is deleted directly
  // in the store to reach the empty state.
  ASSERT_EQ(tokenstore::deleteContainer(
                {wanted.serial, wanted.application, wanted.container, tokenstore::Usage::Signing}),
            tokenstore::StoreResult::Ok);
  const Json::Value one = Object({{"sDeviceSN", wanted.serial}});
  const Json::Value count = Call("GetContainerCount", one);
  EXPECT_EQ(count["Result"]["lConNum"], 0) << count.toStyledString();
  const Json::Value names = Call("GetAllContainerName", one);
  // The list is present as an empty text; comparing the whole answer rules out a missing member or
  // a null.
  EXPECT_EQ(names, Object({{"ErrorCode", 0},
                           {"ErrorMsg", ""},
                           {"Result", Object({{"sContainers", ""}})},
                           {"Status", 1}}))
      << names.toStyledString();
  // Taken out again so that the device count of the other tests stays right.
  EXPECT_TRUE(tokenstore::unplug(wanted.serial, &error)) << error;
  EXPECT_TRUE(tokenstore::removeToken(wanted.serial, &error)) << error;
}

TEST_F(AgentToken, EnrolmentThroughTheProvider) {
  for (const Token& t : {kRsa, kSm2}) {
    SCOPED_TRACE(t.serial);
    const bool sm2 = t.type == tokenstore::KeyType::Sm2;
    // The two names every provider call needs. Each request starts from a copy, so members of the
    // previous request do not leak into the next.
    Json::Value names = Object({{"tokenName", t.serial}, {"containerName", "csp-1"}});
    Json::Value param = names;
    // The provider's methods carry the user PIN in every request, so this test needs no login.
    param["userPIN"] = kUserPin;
    param["keyType"] = t.keyType;
    param["keyBits"] = sm2 ? 256 : 2048;
    ExpectDone(Call("CSP_GenerateKeyPair", param));
    param = names;
    param["userPIN"] = kUserPin;
    param["data"] = "CN=李四 CSP,O=Velmora,C=CN";
    const std::string request = Result(Call("CSP_GenerateCSR", param), "NewCSR");
    EXPECT_TRUE(VerifiesOk(RequestCheck(t, request, false))) << RequestCheck(t, request, false);
    EXPECT_EQ(RequestSubject(request), "subject=CN=李四 CSP,O=Velmora,C=CN");

    // The CA's pair: a signing certificate for the request, an encryption certificate and its
    // key sealed to the signing certificate.
    const std::string dir = Scratch(std::string("pair-") + t.serial);
    EmulatedPc("token ca issue-pair " + Quoted(File("csp.p10", request)) + " " + Quoted(dir));
    // One request carries all three parts: the signing certificate, the sealed encryption key and
    // the encryption certificate. The key blob can be opened only with the signing key made above,
    // so the pair must be issued for this very request.
    param = names;
    param["userPIN"] = kUserPin;
    param["certa"] = platform::testing::TempMachine::readFile(dir + "/sign.pem");
    param["ekeyblob"] = platform::testing::TempMachine::readFile(dir + "/enc.keyblob");
    param["certe"] = platform::testing::TempMachine::readFile(dir + "/enc.pem");
    ExpectDone(Call("CSP_Install", param));

    // An existing key is answered in the form pages have always been given: a failure of -1.
    for (int signFlag : {1, 0}) {
      Json::Value exists = names;
      exists["signFlag"] = signFlag;
      EXPECT_EQ(Call("CSP_KeyExists", exists),
                Object({{"ErrorCode", -1}, {"ErrorMsg", ""}, {"Result", 0}, {"Status", 0}}));
    }
    // The answers run opposite to what the name suggests: a key that is not there gets the success
    // form, one that exists gets the failure of -1.
    Json::Value missing = Object({{"tokenName", t.serial}, {"containerName", "csp-none"}});
    missing["signFlag"] = 1;
    ExpectDone(Call("CSP_KeyExists", missing));
  }
  // The provider's token name may also be its label; the names must be there.
  ExpectDone(Call("CSP_GenerateKeyPair", Object({{"tokenName", std::string("Label ") + kRsa.serial},
                                                 {"containerName", "csp-2"},
                                                 {"userPIN", kUserPin},
                                                 {"keyType", 1},
                                                 {"keyBits", 2048}})));
  // The container name is missing here, and that alone is enough for the refusal.
  ExpectFailure(Call("CSP_GenerateKeyPair", Object({{"tokenName", kRsa.serial}})),
                tarnwick::kErrCspNameEmpty);
  // The Put methods keep nothing.
  ExpectDone(Call("CSP_PutTokenName", Object({{"TokenName", kRsa.serial}})));
  ExpectFailure(Call("CSP_GenerateCSR", Object({{"containerName", "csp-1"}, {"data", "CN=x"}})),
                tarnwick::kErrCspNameEmpty);
}

TEST_F(AgentToken, EachLabelIsPrintedWithThePagesCharacters) {
  // A value is printed in the styled writer's form, "a" before "b"; the characters intact.
  const std::size_t before = Labels().size();
  // The members are given as b, then a, to show that the printed order comes from the writer,
  // which sorts them by name.
  Json::Value label = Object({{"b", 1}, {"a", "中文"}});
  ExpectDone(Call("PrintLabel", Object({{"sJson", label}})));
  std::vector<std::string> labels = Labels();
  // Stops the test if nothing was printed, since the last element of an empty list may not be
  // read.
  ASSERT_EQ(labels.size(), before + 1);
  EXPECT_EQ(platform::testing::TempMachine::readFile(labels.back()),
            "{\n   \"a\" : \"中文\",\n   \"b\" : 1\n}\n");
  EXPECT_NE(labels.back().find("-label.txt"), std::string::npos);

  // A text goes as the page wrote it; a password label by its own method.
  const std::string text = "{\"姓名\":\"张三\",\"口令\":\"Pw-1\"}";
  // Marks the end of the log before the second label, so that the wait below is not satisfied by
  // an earlier record.
  const std::size_t logBefore = agent_->LogText().size();
  ExpectDone(Call("PrintPwdLabel", Object({{"sJson", text}})));
  labels = Labels();
  ASSERT_EQ(labels.size(), before + 2);
  EXPECT_EQ(platform::testing::TempMachine::readFile(labels.back()), text);
  EXPECT_NE(labels.back().find("-pwdlabel.txt"), std::string::npos);

  // The log tells the length of a label, never its text.
  std::string log;
  // Waiting for the success record makes sure the request has been logged before the log is
  // searched for secrets.
  ASSERT_TRUE(agent_->WaitForRecord("Function:CParseRequest::Req_PrintPwdLabel | succeeded",
                                    logBefore, &log));
  // The Chinese text is looked for both in the ANSI code page and in UTF-8, as it would have
  // different bytes in each.
  for (const std::string& secret : {AnsiBytes("中文"), std::string("中文"), std::string("Pw-1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(AgentToken, ThePrintersAnswerIsTheAnswer) {
  const Json::Value param = Object({{"sJson", "label"}});
  const std::size_t before = Labels().size();
  // S_FALSE is an HRESULT of 1, which COM's own macros count as a success. The agent must still
  // report it as a failure, with the 1 as its code.
  PrinterAnswers("S_FALSE");
  EXPECT_EQ(
      Call("PrintLabel", param),
      Object(
          {{"ErrorCode", 1}, {"ErrorMsg", "操作失败，错误码：1"}, {"Result", 0}, {"Status", 0}}));
  // A failing HRESULT is not passed on as a number but mapped to 8005.
  PrinterAnswers("0x80004005");
  EXPECT_EQ(Call("PrintLabel", param),
            Object({{"ErrorCode", 8005}, {"ErrorMsg", "未知错误"}, {"Result", 0}, {"Status", 0}}));
  EXPECT_EQ(Labels().size(), before);
  PrinterAnswers("S_OK");

  // With the control unregistered its object cannot be created, which is a different failure from
  // a printer that answers badly: 8002.
  ASSERT_EQ(agent_->Regsvr32("/s /u", agent_->labelPrintPath()), 0);
  // Registers the control again when the test ends, also when a fatal assertion leaves it early,
  // because the other tests of the suite print through the same installation.
  struct Reregister {
    ~Reregister() { agent_->Regsvr32("/s", agent_->labelPrintPath()); }
  } reregister;
  for (const char* method : {"PrintLabel", "PrintPwdLabel"}) {
    EXPECT_EQ(Call(method, param), Object({{"ErrorCode", 8002},
                                           {"ErrorMsg", "签名控件初始化失败"},
                                           {"Result", 0},
                                           {"Status", 0}}));
  }
  EXPECT_EQ(Labels().size(), before);
}

}  // namespace
