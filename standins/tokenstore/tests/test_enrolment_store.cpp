#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "tokenstore/ca_issue.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_command.h"
#include "tokenstore/token_files.h"
#include "tokenstore/token_store.h"

namespace fs = std::filesystem;
using namespace tokenstore;
using platform::testing::Quoted;
using platform::testing::Shell;
using platform::testing::TempMachine;

namespace {

void addPlugged(const std::string& serial, KeyType type) {
  NewToken t;
  t.serial = serial;
  t.label = "Label " + serial;
  t.subjectName = "Holder " + serial;
  t.keyType = type;
  t.userPin = "111111";
  t.adminPin = "22222222";
  std::string error;
  ASSERT_TRUE(addToken(t, &error)) << error;
  ASSERT_TRUE(plug(serial, &error)) << error;
}

// Runs "emulated-pc token ..." in this process; its exit status and what it printed.
int cli(std::vector<std::string> args, std::string* out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  const int status = runTokenCommand(int(argv.size()), argv.data());
  *out = ::testing::internal::GetCapturedStdout();
  return status;
}

std::string readAll(const std::string& path) { return TempMachine::readFile(path); }

std::string containerOf(const std::string& serial, const std::string& name) {
  return tokenDir(serial) + "/applications/APP1/containers/" + name;
}

}  // namespace

TEST(TokenShow, TellsContainersAndFilesAndNoSecret) {
  TempMachine machine;
  addPlugged("SHOW-1", KeyType::Rsa2048);
  ASSERT_EQ(generateKeyPair({"SHOW-1", "APP1", "{NEW}", Usage::Signing}, KeyType::Sm2),
            StoreResult::Ok);
  ASSERT_EQ(writeTokenFile("SHOW-1", "APP1", "notes", "hello", false), FileResult::Ok);
  ASSERT_EQ(writeTokenFile("SHOW-1", "APP1", "secret", "s3cr3t-text", true), FileResult::Ok);
  std::string out;
  ASSERT_EQ(cli({"show", "SHOW-1"}, &out), 0);
  for (const char* line :
       {"serial        SHOW-1\n", "device        096E:0309 plugged\n",
        "user PIN      6 of 6 tries left\n", "application   APP1\n",
        "  container   CONTAINER1 (RSA)\n",
        "    signing     key pair, certificate CN=Holder SHOW-1,O=Velmora Test,C=CN\n",
        "    encryption  key pair, certificate CN=Holder SHOW-1,O=Velmora Test,C=CN\n",
        "  container   {NEW} (SM2)\n", "    signing     key pair\n",
        "    encryption  no key pair\n", "  file        notes  5 bytes  public\n",
        "  file        secret  11 bytes  private\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(out.find("111111"), std::string::npos);

  // An unplugged token is shown too; an unknown one is an error.
  std::string error;
  ASSERT_TRUE(unplug("SHOW-1", &error));
  ASSERT_EQ(cli({"show", "SHOW-1"}, &out), 0);
  EXPECT_NE(out.find("096E:0309 unplugged"), std::string::npos);
  EXPECT_NE(out.find("{NEW} (SM2)"), std::string::npos);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli({"show", "NOPE"}, &out), 1);
  ::testing::internal::GetCapturedStderr();
}

TEST(TestCa, IssuesCertificatesForRequestsThatVerify) {
  TempMachine machine;
  std::string error;
  ASSERT_TRUE(ensureCa(&error)) << error;
  const std::string dir = machine.scratch() + "/";
  const std::string ca = Quoted(caCertificatePath());
  Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir +
        "rsa.key 2>/dev/null");
  Shell("openssl genpkey -algorithm SM2 -out " + dir + "sm2.key");
  Shell("openssl req -new -key " + dir + "rsa.key -subj '/C=CN/CN=张三' -utf8 -out " + dir +
        "rsa.req");
  Shell("openssl req -new -key " + dir + "sm2.key -subj /CN=sm2 -sm3 -sigopt " +
        "distid:1234567812345678 -outform DER -out " + dir + "sm2.der");
  // An SM2 request signed without the identity does not verify with it.
  Shell("openssl req -new -key " + dir + "sm2.key -subj /CN=sm2 -sm3 -out " + dir + "sm2-noid.req");
  machine.writeFile(dir + "rsa.b64",
                    Shell("openssl req -in " + dir + "rsa.req -outform DER | base64"));

  const struct {
    const char* file;
    const char* usage;
    const char* subject;
    const char* keyUsage;
  } cases[] = {{"rsa.req", "sign", "subject=C = CN, CN = 张三", "Digital Signature"},
               {"rsa.b64", "enc", "subject=C = CN, CN = 张三", "Key Encipherment"},
               {"sm2.der", "sign", "subject=CN = sm2", "Digital Signature"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string pem;
    ASSERT_EQ(cli({"ca", "issue", "--usage", c.usage, dir + c.file}, &pem), 0);
    const std::string cert = machine.writeFile(dir + "cert.pem", pem);
    EXPECT_EQ(Shell("openssl verify -CAfile " + ca + " " + cert), cert + ": OK");
    EXPECT_EQ(Shell("openssl x509 -in " + cert +
                    " -noout -subject -nameopt utf8,sep_comma_plus_space,space_eq"),
              c.subject);
    EXPECT_NE(Shell("openssl x509 -in " + cert + " -noout -ext keyUsage").find(c.keyUsage),
              std::string::npos);
  }
  std::string out;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli({"ca", "issue", dir + "sm2-noid.req"}, &out), 1);
  EXPECT_EQ(cli({"ca", "issue", dir + "rsa.key"}, &out), 1);
  EXPECT_EQ(cli({"ca", "issue", dir + "missing"}, &out), 1);
  EXPECT_EQ(cli({"ca", "issue", "--usage", "both", dir + "rsa.req"}, &out), 2);
  ::testing::internal::GetCapturedStderr();

  // The pair: the encryption key comes sealed to the signing certificate, in the CMS form for
  // RSA, which openssl opens with the request's key.
  ASSERT_EQ(cli({"ca", "issue-pair", dir + "rsa.req", dir + "pair"}, &out), 0);
  for (const char* f : {"sign.pem", "enc.pem"})
    EXPECT_EQ(Shell("openssl verify -CAfile " + ca + " " + dir + "pair/" + f),
              dir + "pair/" + f + ": OK");
  Shell("base64 -d " + dir + "pair/enc.keyblob > " + dir + "blob.der");
  Shell("openssl cms -decrypt -binary -inform DER -in " + dir + "blob.der -recip " + dir +
        "pair/sign.pem -inkey " + dir + "rsa.key -out " + dir + "enc.p8");
  EXPECT_EQ(Shell("openssl pkey -inform DER -in " + dir + "enc.p8 -pubout"),
            Shell("openssl x509 -in " + dir + "pair/enc.pem -noout -pubkey"));
}

TEST(Containers, AnInstallationIsWrittenWholeOrNotAtAll) {
  TempMachine machine;
  addPlugged("INST-1", KeyType::Sm2);
  const std::string dir = containerOf("INST-1", "CONTAINER1");
  auto derOf = [&](const char* file) {
    const std::string out = machine.scratch() + "/" + file + ".der";
    Shell("openssl x509 -in " + Quoted(dir + "/" + file) + " -outform DER -out " + Quoted(out));
    return readAll(out);
  };
  const std::string signDer = derOf("sign.pem"), encDer = derOf("enc.pem");
  const std::string signBefore = readAll(dir + "/sign.pem"), encBefore = readAll(dir + "/enc.pem");

  const struct {
    const char* name;
    std::string sign, enc;
    StoreResult result;
    Usage failed;
  } refused[] = {
      {"the encryption certificate of another key", signDer, signDer, StoreResult::KeyMismatch,
       Usage::Encryption},
      {"the signing certificate of another key", encDer, "", StoreResult::KeyMismatch,
       Usage::Signing},
      {"no certificate", "not DER", encDer, StoreResult::BadCertificate, Usage::Signing},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Installation what;
    what.signCertDer = c.sign;
    what.encCertDer = c.enc;
    Usage failed = c.failed == Usage::Signing ? Usage::Encryption : Usage::Signing;
    EXPECT_EQ(install("INST-1", "APP1", "CONTAINER1", what, &failed), c.result);
    if (c.result != StoreResult::BadCertificate) {
      EXPECT_EQ(failed, c.failed);
    }
    // Nothing was written, the fitting certificate neither.
    EXPECT_EQ(readAll(dir + "/sign.pem"), signBefore);
    EXPECT_EQ(readAll(dir + "/enc.pem"), encBefore);
  }
  Installation both;
  both.signCertDer = signDer;
  both.encCertDer = encDer;
  EXPECT_EQ(install("INST-1", "APP1", "CONTAINER1", both), StoreResult::Ok);
  EXPECT_EQ(install("INST-1", "APP1", "NOPE", both), StoreResult::NoContainer);

  // A new key pair takes the certificate of the old one away, and only that one.
  ASSERT_EQ(generateKeyPair({"INST-1", "APP1", "CONTAINER1", Usage::Encryption}, KeyType::Sm2),
            StoreResult::Ok);
  ContainerState state;
  ASSERT_EQ(containerState({"INST-1", "APP1", "CONTAINER1"}, &state), StoreResult::Ok);
  EXPECT_TRUE(state.signCert && state.signKey && state.encKey);
  EXPECT_FALSE(state.encCert);
  EXPECT_EQ(state.keyType, KeyType::Sm2);
  EXPECT_EQ(install("INST-1", "APP1", "CONTAINER1", both), StoreResult::KeyMismatch);
  // Keys of another type do not join the container's.
  EXPECT_EQ(generateKeyPair({"INST-1", "APP1", "CONTAINER1", Usage::Encryption}, KeyType::Rsa2048),
            StoreResult::KeyTypeMismatch);
  std::string error;
  ASSERT_TRUE(unplug("INST-1", &error));
  EXPECT_EQ(install("INST-1", "APP1", "CONTAINER1", both), StoreResult::NoToken);
  EXPECT_EQ(generateKeyPair({"INST-1", "APP1", "X", Usage::Signing}, KeyType::Sm2),
            StoreResult::NoToken);
}
