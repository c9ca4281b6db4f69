/*
 * Runs a store of software tokens and its command line against real files, and checks the outcome
 * from outside with openssl, file modes and modification times. Each test first creates a
 * TempMachine and then adds tokens from the spec built by wanted(), so it starts from an empty
 * store and knows the PINs and the retry limit. From there it plugs, verifies, changes or
 * unblocks, and compares the returned result with what tokenInfo(), listTokens() or the files say.
 * Several tests fork children that work on the same store at once; these report through exit codes
 * or a pipe, and the parent waits for them before it checks the final state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/testing/temp_machine.h"
#include "tokenstore/token_command.h"
#include "tokenstore/token_store.h"

namespace fs = std::filesystem;
using namespace tokenstore;
using platform::testing::runCommand;
using platform::testing::TempMachine;

namespace {

// Builds a valid spec whose PINs and limit of three tries the tests rely on: one wrong PIN leaves
// 2, the third locks. The fields not set here keep their defaults, which the tests meet as vid
// 096E, application APP1 and container CONTAINER1.
NewToken wanted(const std::string& serial, KeyType type) {
  NewToken s;
  s.serial = serial;
  s.label = "Label " + serial;
  s.keyType = type;
  s.userPin = "111111";
  s.adminPin = "22222222";
  s.maxRetries = 3;
  return s;
}

// Gives the permission bits without the file type. A failed stat gives -1, which equals no real
// mode, so a missing file fails the comparison instead of passing for mode 0.
int mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Runs a shell command that must succeed and returns its output for comparison. The redirection is
// appended to the text, so in a pipeline it covers the last command only, and the status checked
// is that of the last command too. A failure is recorded with the output, but the test goes on.
std::string sh(const std::string& command) {
  int status = -1;
  std::string out = runCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// The arguments are taken by value because argv needs writable characters that live until the call
// returns. There is no program name in front: argv[0] is already the subcommand, such as "add".
int runCli(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return runTokenCommand(int(argv.size()), argv.data());
}

}  // namespace

TEST(TokenStore, TokensHoldKeyPairsWithCertificatesOfTheTestCa) {
  TempMachine machine;
  std::string error;
  ASSERT_TRUE(addToken(wanted("RSA-1", KeyType::Rsa2048), &error)) << error;
  ASSERT_TRUE(addToken(wanted("SM2-1", KeyType::Sm2), &error)) << error;
  const std::string ca = caCertificatePath();
  ASSERT_TRUE(fs::exists(ca));
  EXPECT_EQ(mode(tokensDir() + "/ca/ca.key"), 0600);

  // Pairs a token with text that openssl prints only for its kind of key, so a token given the
  // wrong key type is noticed.
  struct Expect {
    const char* serial;
    const char* keyText;  // what openssl prints for the public key
  } tokens[] = {{"RSA-1", "Public-Key: (2048 bit)"}, {"SM2-1", "ASN1 OID: SM2"}};
  for (const Expect& t : tokens) {
    SCOPED_TRACE(t.serial);
    const std::string dir = tokenDir(t.serial) + "/applications/APP1/containers/CONTAINER1";
    EXPECT_EQ(mode(tokenDir(t.serial)), 0700);
    // Every container holds two key pairs, one for signing and one for encryption, each with a key
    // file and a certificate of its own.
    for (const char* part : {"sign", "enc"}) {
      const std::string cert = dir + "/" + part + ".pem", key = dir + "/" + part + ".key";
      EXPECT_EQ(mode(key), 0600);
      EXPECT_NE(sh("openssl verify -CAfile '" + ca + "' '" + cert + "'").find(": OK"),
                std::string::npos);
      const std::string text = sh("openssl x509 -noout -text -in '" + cert + "'");
      EXPECT_NE(text.find(t.keyText), std::string::npos);
      EXPECT_NE(text.find("CN = Label " + std::string(t.serial)), std::string::npos);
      // The key usage in the certificate must fit the role: a signing certificate allows digital
      // signatures, an encryption certificate key encipherment.
      EXPECT_NE(text.find(std::string(part) == "sign" ? "Digital Signature" : "Key Encipherment"),
                std::string::npos);
      // The key file holds the private key of the certificate, and the store names it.
      EXPECT_EQ(privateKeyFile({t.serial, "APP1", "CONTAINER1",
                                std::string(part) == "sign" ? Usage::Signing : Usage::Encryption}),
                key);
      // Both commands print the public key in the same PEM form, one derived from the private key
      // and one taken from the certificate, so equal text means that the two files belong
      // together.
      EXPECT_EQ(sh("openssl pkey -in '" + key + "' -pubout"),
                sh("openssl x509 -in '" + cert + "' -noout -pubkey"));
    }
    const std::string ini = TempMachine::readFile(tokenDir(t.serial) + "/token.ini");
    EXPECT_EQ(ini.find("111111"), std::string::npos);  // PINs only as salted hashes
    EXPECT_EQ(ini.find("22222222"), std::string::npos);
  }
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("SM2-1", &info));
  EXPECT_EQ(info.keyType, KeyType::Sm2);
  EXPECT_EQ(info.vid, "096E");
  EXPECT_EQ(info.applications, std::vector<std::string>{"APP1"});
  EXPECT_EQ(info.containers, std::vector<std::string>{"CONTAINER1"});
  // Adding a token does not plug it; that takes a separate call.
  EXPECT_FALSE(info.plugged);
}

// Each key type has its CA, so that a certificate's signature algorithm tells its key's type;
// the one file of CA certificates verifies them all.
TEST(TokenStore, EachKeyTypeHasItsCaAndOneFileVerifiesThemAll) {
  TempMachine machine;
  std::string error;
  ASSERT_TRUE(addToken(wanted("RSA-1", KeyType::Rsa2048), &error)) << error;
  ASSERT_TRUE(addToken(wanted("SM2-1", KeyType::Sm2), &error)) << error;
  EXPECT_EQ(mode(tokensDir() + "/ca/sm2ca.key"), 0600);
  const std::string bundle = caCertificatePath();
  auto certOf = [](const std::string& serial, const char* part) {
    return tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/" + part + ".pem";
  };
  // The issuer texts end with the newline because the RSA CA's name is the beginning of the SM2
  // CA's name. Without it, the RSA row would also accept a certificate issued by the SM2 CA.
  const struct {
    const char* serial;
    const char* algorithm;
    const char* issuer;
  } tokens[] = {{"RSA-1", "sha256WithRSAEncryption", "CN = Velmora Test CA\n"},
                {"SM2-1", "SM2-with-SM3", "CN = Velmora Test CA SM2\n"}};
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.serial);
    for (const char* part : {"sign", "enc"}) {
      const std::string text = sh("openssl x509 -noout -text -in '" + certOf(t.serial, part) + "'");
      EXPECT_NE(text.find("Signature Algorithm: " + std::string(t.algorithm)), std::string::npos);
      EXPECT_NE(
          sh("openssl x509 -noout -issuer -in '" + certOf(t.serial, part) + "'").find(t.issuer),
          std::string::npos);
      EXPECT_NE(sh("openssl verify -CAfile '" + bundle + "' '" + certOf(t.serial, part) + "'")
                    .find(": OK"),
                std::string::npos);
    }
  }
  // The RSA CA's certificate comes first, where readers of the first certificate find it.
  EXPECT_NE(sh("openssl x509 -noout -subject -in '" + bundle + "'").find("CN = Velmora Test CA\n"),
            std::string::npos);
  // Each certificate has one BEGIN line, so the count is the number of CAs in the file; grep ends
  // its answer with a newline.
  EXPECT_EQ(sh("grep -c 'BEGIN CERTIFICATE' '" + bundle + "'"), "2\n");
}

// A store made when the RSA CA alone issued every token: its tokens stay valid, the SM2 CA joins,
// and only new SM2 tokens get their certificates from it.
TEST(TokenStore, AStoreOfTheRsaCaAloneGainsTheSm2Ca) {
  TempMachine machine;
  std::string error;
  // Adding a token also creates the CA files, which the steps below then cut back to the RSA CA
  // alone.
  ASSERT_TRUE(addToken(wanted("OLD-SM2", KeyType::Sm2), &error)) << error;
  const std::string ca = tokensDir() + "/ca";
  // As such a store looks: the RSA CA's key and certificate, and an SM2 token issued by it.
  sh("openssl x509 -in '" + ca + "/ca.pem' -out '" + ca + "/rsa-only.pem'");
  const std::string oldCert = tokenDir("OLD-SM2") + "/applications/APP1/containers/CONTAINER1";
  // Issues a new certificate for the key the token already has, so key and certificate still match
  // although the issuer is now the RSA CA. The request goes through the pipe and needs no file.
  sh("openssl req -new -key '" + oldCert + "/sign.key' -subj '/CN=Old SM2 holder' | " +
     "openssl x509 -req -CA '" + ca + "/rsa-only.pem' -CAkey '" + ca +
     "/ca.key' -sha256 -days 30 -out '" + oldCert + "/sign.pem'");
  fs::remove(ca + "/sm2ca.key");
  fs::remove(ca + "/sm2ca.pem");
  // The rename replaces the file that held both certificates with the one holding just the first.
  // The extraction went to a separate file because openssl could not read and write ca.pem at
  // once.
  fs::rename(ca + "/rsa-only.pem", ca + "/ca.pem");
  // The certificate as a single line of text, kept to show later that the RSA CA was not issued
  // anew. A new one would leave OLD-SM2 without a valid issuer.
  const std::string rsaCa = sh("openssl x509 -in '" + ca + "/ca.pem' -outform DER | base64 -w0");

  ASSERT_TRUE(ensureCa(&error)) << error;
  ASSERT_TRUE(addToken(wanted("NEW-SM2", KeyType::Sm2), &error)) << error;
  EXPECT_EQ(sh("openssl x509 -in '" + ca + "/ca.pem' -outform DER | base64 -w0"), rsaCa);
  // The old token verifies through the RSA certificate and the new one through the SM2
  // certificate, both out of the same file.
  for (const std::string serial : {"OLD-SM2", "NEW-SM2"}) {
    const std::string cert = tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/sign.pem";
    EXPECT_NE(
        sh("openssl verify -CAfile '" + caCertificatePath() + "' '" + cert + "'").find(": OK"),
        std::string::npos)
        << serial;
  }
  EXPECT_NE(sh("openssl x509 -noout -text -in '" + tokenDir("NEW-SM2") +
               "/applications/APP1/containers/CONTAINER1/sign.pem'")
                .find("SM2-with-SM3"),
            std::string::npos);
}

TEST(TokenStore, PluggingAddsAndRemovesTheUsbDevice) {
  TempMachine machine;
  NewToken s = wanted("PLUG-1", KeyType::Sm2);
  // Given in lower case on purpose: the device's file name and its content must both carry the ids
  // in upper case, so 1ea8 becomes 1EA8.
  s.vid = "1ea8";
  s.pid = "c00a";
  ASSERT_TRUE(addToken(s, nullptr));
  const std::string device = machine.root() + "/usb/1EA8_C00A_PLUG-1";
  EXPECT_EQ(usbDeviceFile("1ea8", "c00a", "PLUG-1"), device);
  EXPECT_FALSE(fs::exists(device));
  ASSERT_TRUE(plug("PLUG-1", nullptr));
  // The device file holds one line, a device path in the Windows form built from vid, pid and
  // serial. The four backslashes in the literal are two in the file.
  EXPECT_EQ(TempMachine::readFile(device),
            "\\\\?\\USB#VID_1EA8&PID_C00A#PLUG-1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}\n");
  std::vector<TokenInfo> all = listTokens();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].plugged);
  ASSERT_TRUE(plug("PLUG-1", nullptr));  // plugging twice changes nothing
  ASSERT_TRUE(unplug("PLUG-1", nullptr));
  EXPECT_FALSE(fs::exists(device));
  // Unplugging removes just the device; the token itself stays in the store and is still listed.
  EXPECT_FALSE(listTokens()[0].plugged);
  std::string error;
  EXPECT_FALSE(plug("NOPE", &error));
  EXPECT_FALSE(error.empty());
}

TEST(TokenStore, PinTriesAreCountedAndTheRightPinRestoresThem) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("PIN-1", KeyType::Rsa2048), nullptr));
  int left = -1;
  // The count returned is what remains after this try: 3 at the start, 2 after one wrong PIN, and
  // back to 3 with the right one.
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "000000", &left), PinResult::Wrong);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "111111", &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  EXPECT_EQ(verifyPin("PIN-1", PinKind::Admin, "111111", &left),
            PinResult::Wrong);  // not the user's
  // The admin PIN has its own counter, so this 2 comes from the admin's 3 and the user's tries are
  // still full.
  EXPECT_EQ(left, 2);
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "x", &left), PinResult::Wrong);
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "x", &left), PinResult::Wrong);
  // The try that uses up the counter already answers Locked, not Wrong: the three calls take the
  // user's count from 3 to 2, 1 and 0.
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "x", &left), PinResult::Locked);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(verifyPin("PIN-1", PinKind::User, "111111", &left), PinResult::Locked);  // stays locked
  // A locked user PIN does not lock the admin PIN, which still had 2 tries left.
  EXPECT_EQ(verifyPin("PIN-1", PinKind::Admin, "22222222", &left), PinResult::Ok);
  EXPECT_EQ(verifyPin("NONE", PinKind::User, "111111", &left), PinResult::NoToken);
}

TEST(TokenStore, WrongPinsOfSeveralProcessesAtOnceEachCount) {
  TempMachine machine;
  NewToken s = wanted("RACE", KeyType::Rsa2048);
  // Six processes with two tries each spend 12, so a limit of 15 keeps the PIN from locking and
  // every call can answer Wrong.
  s.maxRetries = 15;
  ASSERT_TRUE(addToken(s, nullptr));
  const int kProcesses = 6, kTries = 2;
  // Carries the counts the children were given back to the parent, since memory is not shared
  // after fork.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (int i = 0; i < kProcesses; ++i) {
    if (fork() == 0) {
      ::close(fds[0]);
      bool ok = true;
      for (int t = 0; t < kTries; ++t) {
        int left = -1;
        // The PIN check stands first and the earlier result last, so a failed round does not stop
        // the later ones from spending their tries. One int is far below the size up to which pipe
        // writes are atomic, so counts from different children do not mix.
        ok = verifyPin("RACE", PinKind::User, "wrong" + std::to_string(i), &left) ==
                 PinResult::Wrong &&
             ::write(fds[1], &left, sizeof left) == ssize_t(sizeof left) && ok;
      }
      // Leaves without running destructors. A plain return would run the child's copy of
      // TempMachine's cleanup while the others still work, and would carry on with the remaining
      // tests in the child.
      _exit(ok ? 0 : 1);
    }
  }
  ::close(fds[1]);
  // The parent has to close its own write end before this loop: read reports the end only once no
  // process holds a write end, so otherwise it would wait forever.
  std::vector<int> seen;
  int left = 0;
  while (::read(fds[0], &left, sizeof left) == ssize_t(sizeof left)) seen.push_back(left);
  ::close(fds[0]);
  for (int i = 0; i < kProcesses; ++i) {
    // Starting from -1 makes a failed wait visible, because WEXITSTATUS(-1) is 255 and not 0.
    int status = -1;
    wait(&status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Every wrong PIN took a try of its own: the counts seen are each one exactly once.
  std::sort(seen.begin(), seen.end());
  std::vector<int> expected;
  // Expects 3 to 14, one count for each of the 12 tries. If two processes had read the same
  // counter before either wrote it, a number would appear twice and another would be missing.
  for (int n = 15 - kProcesses * kTries; n < 15; ++n) expected.push_back(n);
  EXPECT_EQ(seen, expected);
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("RACE", &info));
  EXPECT_EQ(info.userRetriesLeft, 15 - kProcesses * kTries);
  EXPECT_EQ(verifyPin("RACE", PinKind::User, "111111", &left), PinResult::Ok);
  EXPECT_EQ(left, 15);
}

TEST(TokenStore, RightPinsOfSeveralProcessesAtOnceRestoreTheTries) {
  TempMachine machine;
  NewToken s = wanted("MIXED", KeyType::Rsa2048);
  s.maxRetries = 15;
  ASSERT_TRUE(addToken(s, nullptr));
  // Two wrong PINs bring the counter from 15 to 13, so that the processes start with something to
  // restore.
  int left = -1;
  ASSERT_EQ(verifyPin("MIXED", PinKind::User, "000000", &left), PinResult::Wrong);
  ASSERT_EQ(verifyPin("MIXED", PinKind::User, "000000", &left), PinResult::Wrong);
  ASSERT_EQ(left, 13);
  // Whichever process settles first restores the tries; the others then meet a full counter.
  const int kProcesses = 4, kChecks = 10;
  for (int i = 0; i < kProcesses; ++i) {
    if (fork() == 0) {
      bool ok = true;
      for (int t = 0; t < kChecks; ++t) {
        int now = -1;
        // Each check must report the full 15, not merely Ok. A try that another process has taken
        // but not yet given back would show up here as a lower number.
        ok = verifyPin("MIXED", PinKind::User, "111111", &now) == PinResult::Ok && now == 15 && ok;
      }
      _exit(ok ? 0 : 1);
    }
  }
  for (int i = 0; i < kProcesses; ++i) {
    int status = -1;
    wait(&status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("MIXED", &info));
  EXPECT_EQ(info.userRetriesLeft, 15);
}

TEST(TokenStore, TheRightPinOnAFullCounterRewritesNoFile) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("QUIET", KeyType::Sm2), nullptr));
  const std::string ini = tokenDir("QUIET") + "/token.ini";
  struct stat before {};
  ASSERT_EQ(::stat(ini.c_str(), &before), 0);
  int left = -1;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(verifyPin("QUIET", PinKind::User, "111111", &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  struct stat after {};
  ASSERT_EQ(::stat(ini.c_str(), &after), 0);
  // Seconds alone would miss a rewrite within the same second, so the nanoseconds are compared as
  // well.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A counter that is not full is still restored.
  EXPECT_EQ(verifyPin("QUIET", PinKind::User, "000000", &left), PinResult::Wrong);
  // The wrong PIN has to be written down at once, and the right one then finds 2 of 3 and writes
  // the full count back.
  EXPECT_EQ(left, 2);
  EXPECT_EQ(verifyPin("QUIET", PinKind::User, "111111", &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("QUIET", &info));
  EXPECT_EQ(info.userRetriesLeft, 3);
}

TEST(TokenStore, UnfitSpecsAreRefused) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("DUP", KeyType::Rsa2048), nullptr));
  // Starts from a spec that is valid and changes one field, so a refusal can only come from that
  // field.
  auto with = [](auto change) {
    NewToken s = wanted("OK-1", KeyType::Sm2);
    change(s);
    return s;
  };
  // In order: a serial already in use, one that leaves the directory, the name of the CA's own
  // directory, an empty serial, a vid of three digits, a pid with a letter that is not
  // hexadecimal, an empty PIN, and a container name with a path separator.
  const NewToken bad[] = {
      wanted("DUP", KeyType::Sm2),
      wanted("../escape", KeyType::Sm2),
      wanted("ca", KeyType::Sm2),
      wanted("", KeyType::Sm2),
      with([](NewToken& s) { s.vid = "96E"; }),
      with([](NewToken& s) { s.pid = "03G9"; }),
      with([](NewToken& s) { s.userPin.clear(); }),
      with([](NewToken& s) { s.container = "a/b"; }),
  };
  for (const NewToken& s : bad) {
    std::string error;
    EXPECT_FALSE(addToken(s, &error)) << s.serial;
    EXPECT_FALSE(error.empty());
  }
  // Only the first token is there, so no refused spec left a partly made token behind.
  EXPECT_EQ(listTokens().size(), 1u);
  EXPECT_FALSE(fs::exists(machine.root() + "/escape"));
}

TEST(TokenStore, SeveralProcessesShareOneCaAndLoseNoToken) {
  TempMachine machine;
  const int kProcesses = 4;
  // The store is still empty here, so the children also compete to create the CA, not just to add
  // their tokens.
  for (int i = 0; i < kProcesses; ++i) {
    if (fork() == 0)
      _exit(addToken(wanted("P" + std::to_string(i), KeyType::Sm2), nullptr) ? 0 : 1);
  }
  for (int i = 0; i < kProcesses; ++i) {
    int status = -1;
    wait(&status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(listTokens().size(), size_t(kProcesses));
  // If two processes had each made a CA and one had overwritten the other, the tokens issued by
  // the lost one would fail here.
  for (int i = 0; i < kProcesses; ++i)
    sh("openssl verify -CAfile '" + caCertificatePath() + "' '" +
       tokenDir("P" + std::to_string(i)) + "/applications/APP1/containers/CONTAINER1/sign.pem'");
}

TEST(TokenCommand, AddsPlugsListsAndUnplugs) {
  TempMachine machine;
  // Exit codes used below: 0 for success, 1 when a well-formed command cannot be carried out, such
  // as plugging an unknown serial, and 2 for a command line that is wrong in itself, such as a
  // missing value, an unknown type or an unknown subcommand.
  EXPECT_EQ(runCli({"add", "--serial", "CLI-1", "--label", "CLI token", "--type", "sm2", "--plug"}),
            0);
  EXPECT_EQ(runCli({"add", "--serial", "CLI-2", "--type", "rsa"}), 0);
  EXPECT_TRUE(fs::exists(usbDeviceFile("096E", "0309", "CLI-1")));
  EXPECT_FALSE(fs::exists(usbDeviceFile("096E", "0309", "CLI-2")));
  EXPECT_EQ(runCli({"plug", "CLI-2"}), 0);
  EXPECT_EQ(runCli({"unplug", "CLI-1"}), 0);
  EXPECT_FALSE(fs::exists(usbDeviceFile("096E", "0309", "CLI-1")));
  EXPECT_EQ(runCli({"list"}), 0);
  EXPECT_EQ(runCli({"plug", "MISSING"}), 1);
  EXPECT_EQ(runCli({"add", "--serial"}), 2);
  EXPECT_EQ(runCli({"add", "--serial", "X", "--type", "dsa"}), 2);
  EXPECT_EQ(runCli({"frobnicate"}), 2);
  // CLI-2 is still plugged at this point, so removing it must take away its device file as well as
  // its directory.
  EXPECT_EQ(runCli({"remove", "CLI-2"}), 0);
  EXPECT_FALSE(fs::exists(tokenDir("CLI-2")));
  EXPECT_FALSE(fs::exists(usbDeviceFile("096E", "0309", "CLI-2")));
  // The default PINs of the command line.
  int left = 0;
  EXPECT_EQ(verifyPin("CLI-1", PinKind::User, "123456", &left), PinResult::Ok);
  EXPECT_EQ(verifyPin("CLI-1", PinKind::Admin, "12345678", &left), PinResult::Ok);
}

TEST(TokenCommand, DemoTokensAreOneRsaAndOneSm2PluggedAndMayBeMadeAgain) {
  TempMachine machine;
  EXPECT_EQ(runDemoTokens(), 0);
  // The second run meets the tokens of the first and must still succeed, without adding a third or
  // leaving one unplugged.
  EXPECT_EQ(runDemoTokens(), 0);
  std::vector<TokenInfo> all = listTokens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].keyType, all[1].keyType);
  EXPECT_TRUE(all[0].plugged && all[1].plugged);
}

TEST(TokenStore, AChangedPinIsKeptAndTheOldOneNoLongerWorks) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("CHG-1", KeyType::Sm2), nullptr));
  int left = -1;
  // A wrong old PIN costs a try just as in verifyPin(), so 2 of 3 are left.
  EXPECT_EQ(changePin("CHG-1", PinKind::User, "000000", "333333", &left), PinResult::Wrong);
  EXPECT_EQ(left, 2);
  // An empty new PIN is refused without spending a try.
  EXPECT_EQ(changePin("CHG-1", PinKind::User, "111111", "", &left), PinResult::Wrong);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(changePin("CHG-1", PinKind::User, "111111", "333333", &left), PinResult::Ok);
  // The change restored the counter to 3; the old PIN now costs one try, and the new PIN restores
  // it again.
  EXPECT_EQ(verifyPin("CHG-1", PinKind::User, "111111", &left), PinResult::Wrong);
  EXPECT_EQ(verifyPin("CHG-1", PinKind::User, "333333", &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  // The admin PIN is a PIN of its own.
  EXPECT_EQ(changePin("CHG-1", PinKind::Admin, "22222222", "44444444", &left), PinResult::Ok);
  EXPECT_EQ(verifyPin("CHG-1", PinKind::Admin, "44444444", &left), PinResult::Ok);
  EXPECT_EQ(verifyPin("CHG-1", PinKind::User, "333333", &left), PinResult::Ok);
  EXPECT_EQ(changePin("NONE", PinKind::User, "111111", "333333", &left), PinResult::NoToken);
}

TEST(TokenStore, TheAdminPinUnblocksTheUserPin) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("UNB-1", KeyType::Sm2), nullptr));
  int left = -1;
  // Uses up all three tries, so that even the right PIN is answered with Locked.
  for (int i = 0; i < 3; ++i) verifyPin("UNB-1", PinKind::User, "000000", &left);
  ASSERT_EQ(verifyPin("UNB-1", PinKind::User, "111111", &left), PinResult::Locked);
  EXPECT_EQ(unblockUserPin("UNB-1", "00000000", "555555", &left), PinResult::Wrong);
  EXPECT_EQ(left, 2);  // the admin PIN's tries
  // A failed unblock leaves the user PIN locked, even for the PIN it was meant to set.
  EXPECT_EQ(verifyPin("UNB-1", PinKind::User, "555555", &left), PinResult::Locked);
  // Success sets the new user PIN and refills both counters: the user's from 0 to 3, and the
  // admin's from the 2 left by the wrong try back to 3.
  EXPECT_EQ(unblockUserPin("UNB-1", "22222222", "555555", &left), PinResult::Ok);
  EXPECT_EQ(verifyPin("UNB-1", PinKind::User, "555555", &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("UNB-1", &info));
  EXPECT_EQ(info.adminRetriesLeft, 3);
}

TEST(TokenStore, ContainersAndTheirCertificatesAreReadByName) {
  TempMachine machine;
  ASSERT_TRUE(addToken(wanted("CON-1", KeyType::Sm2), nullptr));
  const std::string apps = tokenDir("CON-1") + "/applications/APP1/containers";
  // A container made by copying the files alone, without telling the store, must be found, so the
  // names come from the directories. It is made second but expected first, in name order.
  fs::copy(apps + "/CONTAINER1", apps + "/B-SECOND");
  fs::remove(apps + "/B-SECOND/enc.pem");
  EXPECT_EQ(containerNames("CON-1", "APP1"), (std::vector<std::string>{"B-SECOND", "CONTAINER1"}));
  EXPECT_TRUE(containerNames("CON-1", "NOAPP").empty());
  EXPECT_TRUE(containerNames("CON-1", "../APP1").empty());

  std::string der;
  ASSERT_TRUE(readCertificate({"CON-1", "APP1", "CONTAINER1", Usage::Encryption}, &der));
  const std::string file = machine.scratch() + "/enc.der";
  machine.writeFile(file, der);
  // The store keeps PEM but hands out DER. The fingerprint is a hash of the DER bytes, so equal
  // fingerprints show that the conversion kept the certificate unchanged.
  EXPECT_EQ(sh("openssl x509 -inform DER -in '" + file + "' -noout -fingerprint"),
            sh("openssl x509 -in '" + apps + "/CONTAINER1/enc.pem' -noout -fingerprint"));
  EXPECT_TRUE(readCertificate({"CON-1", "APP1", "B-SECOND", Usage::Signing}, &der));
  // Its enc.pem was removed above, so this read fails while the signing certificate of the same
  // container can still be read.
  EXPECT_FALSE(readCertificate({"CON-1", "APP1", "B-SECOND", Usage::Encryption}, &der));
  EXPECT_FALSE(readCertificate({"CON-1", "APP1", "..", Usage::Signing}, &der));
}
