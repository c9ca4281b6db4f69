#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "asn1_lines.h"
#include "token_fixture.h"

namespace quenlida::test {

namespace {

using platform::testing::Quoted;
using platform::testing::TempMachine;

class Envelope : public TokenTest {
 protected:
  // The encryption certificate of a token, as the collection gives it, with the token's
  // session open so that opening asks for no PIN.
  ComPtr<ICertObjectX> encryptionCert(const std::string& serial) {
    auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
    EXPECT_EQ(collection->KeyUsage(16), S_OK);
    int32_t count = 0;
    EXPECT_EQ(collection->Load(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ICertObjectX> cert;
      EXPECT_EQ(collection->GetAt(i, cert.put()), S_OK);
      if (cert && text(cert, &ICertObjectX::DeviceSN) == serial) {
        int32_t r = -1;
        EXPECT_EQ(cert->VerifyPIN(Bstr::fromAnsi(kPin).get(), &r), S_OK);
        EXPECT_EQ(r, 0);
        return cert;
      }
    }
    ADD_FAILURE() << "no encryption certificate of " << serial;
    return nullptr;
  }
  // The token's encryption key, taken out of the soft store for openssl.
  static std::string tokenKey(const std::string& serial) {
    return tokenstore::tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/enc.key";
  }

  static std::string seal(const ComPtr<ICertObjectX>& cert, const std::string& data) {
    Bstr envelope;
    EXPECT_EQ(cert->EnvSeal(Variant::fromAnsi(data).get(), envelope.out()), S_OK);
    return envelope.toAnsi();
  }
  // The content as text and the control's code.
  static std::pair<std::string, int32_t> open(const ComPtr<ICertObjectX>& cert,
                                              const std::string& envelope) {
    Bstr content;
    EXPECT_EQ(cert->EnvOpen(Variant::fromAnsi(envelope).get(), content.out()), S_OK);
    return {content.toAnsi(), code(cert)};
  }
  static int32_t fileCall(const ComPtr<ICertObjectX>& cert,
                          HRESULT (ICertObjectX::*method)(BSTR, BSTR, int32_t*),
                          const std::string& src, const std::string& dst) {
    int32_t r = 12345;
    EXPECT_EQ((cert.get()->*method)(Bstr::fromAnsi(src).get(), Bstr::fromAnsi(dst).get(), &r),
              S_OK);
    if (r != 0) {
      EXPECT_EQ(r, code(cert));
    }
    return r;
  }
  std::string path(const std::string& name) const { return machine_.scratch() + "/" + name; }
  // What `openssl cms -decrypt` makes of an envelope file with the token's key, or "FAILED".
  std::string opensslOpens(const std::string& envelopeFile, const std::string& serial) {
    const std::string out = path("openssl.out");
    std::filesystem::remove(out);
    if (!succeeds("openssl cms -decrypt -binary -inform DER -in " + Quoted(envelopeFile) +
                  " -inkey " + Quoted(tokenKey(serial)) + " -out " + Quoted(out)))
      return "FAILED";
    return TempMachine::readFile(out);
  }
  // The certificate as PEM for `openssl cms -encrypt`.
  std::string certPem(const ComPtr<ICertObjectX>& cert, const std::string& name) {
    const std::string der = certFile(cert, name);
    shell("openssl x509 -inform DER -in " + Quoted(der) + " -out " + Quoted(path(name + ".pem")));
    return path(name + ".pem");
  }
  // The names in a folder, to see that a failure left nothing behind.
  static std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The process's resident memory (kB) from /proc/self/status: "VmRSS" now or "VmHWM" its peak.
long memoryKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

const char kChinese[] = "数字信封: 机密文件 张三 2024";

std::string megabyteOfText() {
  std::string text;
  while (text.size() < (1u << 20)) text += "第" + std::to_string(text.size()) + "行 envelope\n";
  return text;
}

}  // namespace

TEST_F(Envelope, RsaTextEnvelopesOpenWithOpensslCms) {
  auto cert = encryptionCert(kRsaSerial);
  ASSERT_TRUE(cert);
  struct Case {
    std::string data;
    const char* alg;
    const char* cipherName;  // as asn1parse names the content cipher
  } cases[] = {{kChinese, "", "aes-256-cbc"},
               {"", "", "aes-256-cbc"},
               {megabyteOfText(), "", "aes-256-cbc"},
               {kChinese, "AES128", "aes-128-cbc"},
               {kChinese, "aes-192-cbc", "aes-192-cbc"},
               {kChinese, "3DES", "des-ede3-cbc"},
               {kChinese, "SM4", "sm4-cbc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.alg) + " " + std::to_string(c.data.size()) + " bytes");
    EXPECT_EQ(cert->EnvAlg(Bstr::fromAnsi(c.alg).get()), S_OK);
    const std::string envelope = seal(cert, c.data);
    ASSERT_FALSE(envelope.empty()) << errorText(cert);
    EXPECT_EQ(code(cert), 0);
    const std::string file = decodedFile(envelope, "envelope.der");
    EXPECT_EQ(opensslOpens(file, kRsaSerial), c.data);
    const auto lines = asn1Lines(file);
    ASSERT_FALSE(asn1Find(lines, 1, "OBJECT").empty());
    EXPECT_EQ(asn1Find(lines, 1, "OBJECT")[0].value, "pkcs7-envelopedData");
    ASSERT_FALSE(asn1Find(lines, 5, "OBJECT").empty());
    EXPECT_EQ(asn1Find(lines, 5, "OBJECT").back().value, c.cipherName);
    EXPECT_EQ(open(cert, envelope), std::make_pair(c.data, int32_t(0)));
  }
  // The signing certificate of the same token is another recipient.
  EXPECT_EQ(cert->EnvAlg(Bstr::fromAnsi("").get()), S_OK);
  EXPECT_EQ(open(signingCert(kRsaSerial), seal(cert, kChinese)),
            std::make_pair(std::string(), int32_t(kErrNotRecipient)));
}

TEST_F(Envelope, EnvelopesThatOpensslSealedOpenThroughTheControl) {
  auto cert = encryptionCert(kRsaSerial);
  ASSERT_TRUE(cert);
  const std::string recipient = certPem(cert, "recipient");
  // Another recipient first: the control must find its own among several.
  shell("cd " + Quoted(machine_.scratch()) + " && openssl req -x509 -newkey rsa:2048 -nodes " +
        "-keyout other.key -out other.pem -subj /CN=Other -days 1 2>/dev/null");
  const std::string other = path("other.pem");
  const char* options[] = {"", "-aes128", "-aes256 -stream", "-des3", "-keyid", "-sm4-cbc"};
  for (const std::string& data : {std::string(kChinese), std::string(), megabyteOfText()}) {
    for (const char* option : options) {
      SCOPED_TRACE(std::string(option) + " " + std::to_string(data.size()) + " bytes");
      const std::string out = path("made-by-openssl.der");
      shell("openssl cms -encrypt -binary -outform DER " + std::string(option) + " -in " +
            Quoted(scratchFile("plain.txt", data)) + " -out " + Quoted(out) + " " + Quoted(other) +
            " " + Quoted(recipient));
      EXPECT_EQ(open(cert, platform::base64Encode(TempMachine::readFile(out))),
                std::make_pair(data, int32_t(0)));
    }
  }
}

TEST_F(Envelope, DamagedOrForeignEnvelopesAreRefused) {
  auto rsa = encryptionCert(kRsaSerial);
  auto sm2 = encryptionCert(kSm2Serial);
  ASSERT_TRUE(rsa && sm2);
  const std::string twoBlocks = "twenty bytes of text";
  std::string der;
  ASSERT_TRUE(platform::base64Decode(seal(rsa, twoBlocks), &der));
  std::string paddingBroken = der;  // the last byte of the first block spoils the padding
  paddingBroken[der.size() - 17] = char(paddingBroken[der.size() - 17] ^ 1);
  std::string otherKey = der;  // a byte of the encrypted content key
  otherKey[der.find(std::string("\x04\x82\x01\x00", 4)) + 40] ^= 1;
  // Hostile structures: recipients nested far deeper than any envelope nests, and content that
  // claims more bytes than there are.
  const std::string start = std::string("\x30\x80\x06\x09", 4) +
                            "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03" +
                            std::string("\xa0\x80\x30\x80\x02\x01\x00", 7);
  std::string nested = start + "\x31\x80";
  for (int i = 0; i < 100000; ++i) nested += std::string("\x30\x80", 2);
  const std::string endless = der.substr(0, der.size() - 32 - 2) +
                              std::string("\x80\x88\x7f\xff\xff\xff\xff\xff\xff\xff", 10) +
                              "some bytes";  // [0] of 2^63 - 1 bytes
  struct Case {
    ComPtr<ICertObjectX> cert;
    std::string envelope;
    int32_t code;
  } cases[] = {
      {rsa, platform::base64Encode(paddingBroken), kErrDecrypt},
      {rsa, platform::base64Encode(otherKey), kErrDecrypt},
      {rsa, platform::base64Encode(der.substr(0, der.size() - 5)), kErrInvalidEnvelope},
      {rsa, platform::base64Encode(der.substr(0, 200)), kErrInvalidEnvelope},
      {rsa, seal(sm2, twoBlocks), kErrNotRecipient},
      {sm2, platform::base64Encode(der), kErrNotRecipient},
      {rsa, "not base64!", kErrInvalidEnvelope},
      {rsa, "", kErrInvalidEnvelope},
      {rsa, text(rsa, &ICertObjectX::Content), kErrInvalidEnvelope},  // a certificate
      {rsa, platform::base64Encode(nested), kErrInvalidEnvelope},
      {rsa, platform::base64Encode(endless), kErrInvalidEnvelope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope.substr(0, 60));
    EXPECT_EQ(open(c.cert, c.envelope), std::make_pair(std::string(), c.code));
  }

  // Content ciphers the control does not make, or not for this kind of key.
  for (auto [cert, alg] : {std::pair{rsa, "RC4"}, std::pair{rsa, "AES-GCM"}, std::pair{sm2, "AES"},
                           std::pair{sm2, "3DES"}}) {
    EXPECT_EQ(cert->EnvAlg(Bstr::fromAnsi(alg).get()), S_OK);
    EXPECT_EQ(seal(cert, twoBlocks), "") << alg;
    EXPECT_EQ(code(cert), kErrUnsupportedAlgorithm) << alg;
  }
}

TEST_F(Envelope, Sm2EnvelopesFollowTheNationalSyntax) {
  auto cert = encryptionCert(kSm2Serial);
  ASSERT_TRUE(cert);
  for (const std::string& data : {std::string(kChinese), std::string(), megabyteOfText()}) {
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    const std::string envelope = seal(cert, data);
    ASSERT_FALSE(envelope.empty()) << errorText(cert);
    EXPECT_EQ(open(cert, envelope), std::make_pair(data, int32_t(0)));

    std::string der;
    ASSERT_TRUE(platform::base64Decode(envelope, &der));
    const auto lines = asn1Lines(scratchFile("sm2-envelope.der", der));
    ASSERT_FALSE(asn1Find(lines, 1, "OBJECT").empty());
    EXPECT_EQ(asn1Find(lines, 1, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.3");
    const auto keyAlgorithm = asn1Find(lines, 6, "OBJECT");  // in the RecipientInfo
    ASSERT_FALSE(keyAlgorithm.empty());
    EXPECT_EQ(keyAlgorithm.back().value, "1.2.156.10197.1.301.3");
    const auto contentTypes = asn1Find(lines, 4, "OBJECT");
    ASSERT_EQ(contentTypes.size(), 1u);
    EXPECT_EQ(contentTypes[0].value, "1.2.156.10197.6.1.4.2.1");
    const auto cipher = asn1Find(lines, 5, "OBJECT");
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(cipher.back().value, "sm4-cbc");

    // The SM2-encrypted content key opens with the token's key, and with it the content.
    const auto octets = asn1Find(lines, 5, "OCTET STRING");  // encrypted key, IV
    const auto content = asn1Find(lines, 4, "cont [ 0 ]");
    ASSERT_EQ(octets.size(), 2u);
    ASSERT_EQ(content.size(), 1u);
    const std::string keyFile = path("content-key.bin");
    shell("openssl pkeyutl -decrypt -inkey " + Quoted(tokenKey(kSm2Serial)) + " -in " +
          Quoted(scratchFile("wrapped-key.bin", octets[0].content(der))) + " -out " +
          Quoted(keyFile));
    const std::string key = TempMachine::readFile(keyFile);
    ASSERT_EQ(key.size(), 16u);
    const std::string plain = path("plain.out");
    shell("openssl enc -d -sm4-cbc -K " + platform::testing::Hex(key) + " -iv " +
          platform::testing::Hex(octets[1].content(der)) + " -in " +
          Quoted(scratchFile("content.bin", content[0].content(der))) + " -out " + Quoted(plain));
    EXPECT_EQ(TempMachine::readFile(plain), data);
  }
}

TEST_F(Envelope, FileEnvelopesInterworkWithOpensslBothWays) {
  std::string content(300 * 1024 + 3, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char((i * 7919) >> 3);
  auto rsa = encryptionCert(kRsaSerial);
  auto sm2 = encryptionCert(kSm2Serial);
  ASSERT_TRUE(rsa && sm2);
  const std::string recipient = certPem(rsa, "recipient");
  struct Method {
    const char* name;
    HRESULT (ICertObjectX::*seal)(BSTR, BSTR, int32_t*);
    HRESULT (ICertObjectX::*open)(BSTR, BSTR, int32_t*);
  } methods[] = {{"Env", &ICertObjectX::EnvSealFile, &ICertObjectX::EnvOpenFile},
                 {"Ext", &ICertObjectX::ExtSealFile, &ICertObjectX::ExtOpenFile}};
  for (const std::string& data : {content, std::string(kChinese), std::string()}) {
    const std::string plain = scratchFile("plain.bin", data);
    for (const Method& m : methods) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(data.size()) + " bytes");
      const std::string sealed = path("sealed.env"), opened = path("opened.bin");
      ASSERT_EQ(fileCall(rsa, m.seal, plain, sealed), 0) << errorText(rsa);
      EXPECT_EQ(opensslOpens(sealed, kRsaSerial), data);
      ASSERT_EQ(fileCall(rsa, m.open, sealed, opened), 0) << errorText(rsa);
      EXPECT_EQ(TempMachine::readFile(opened), data);
      EXPECT_EQ(::access(opened.c_str(), F_OK), 0);
      struct stat st {};
      ASSERT_EQ(::stat(opened.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0077, 0u);  // opened content is its owner's alone

      for (const char* stream : {"", "-stream"}) {
        shell("openssl cms -encrypt -binary -outform DER " + std::string(stream) + " -in " +
              Quoted(plain) + " -out " + Quoted(sealed) + " " + Quoted(recipient));
        ASSERT_EQ(fileCall(rsa, m.open, sealed, opened), 0) << errorText(rsa) << stream;
        EXPECT_EQ(TempMachine::readFile(opened), data) << stream;
      }

      ASSERT_EQ(fileCall(sm2, m.seal, plain, sealed), 0) << errorText(sm2);
      ASSERT_EQ(fileCall(sm2, m.open, sealed, opened), 0) << errorText(sm2);
      EXPECT_EQ(TempMachine::readFile(opened), data);
    }
  }
  // The streamed form writes indefinite lengths, the other one definite lengths.
  const std::string plain = scratchFile("plain.bin", content);
  ASSERT_EQ(fileCall(rsa, &ICertObjectX::ExtSealFile, plain, path("ext.env")), 0);
  ASSERT_EQ(fileCall(rsa, &ICertObjectX::EnvSealFile, plain, path("env.env")), 0);
  EXPECT_EQ(TempMachine::readFile(path("ext.env")).substr(0, 2), std::string("\x30\x80", 2));
  EXPECT_NE(TempMachine::readFile(path("env.env")).substr(0, 2), std::string("\x30\x80", 2));
}

TEST_F(Envelope, FailedFileOperationsLeaveNoDestination) {
  auto rsa = encryptionCert(kRsaSerial);
  auto sm2 = encryptionCert(kSm2Serial);
  ASSERT_TRUE(rsa && sm2);
  const std::string folder = machine_.scratch() + "/files";
  std::filesystem::create_directories(folder);
  const std::string plain = machine_.writeFile(folder + "/plain.bin", std::string(100000, 'p'));
  const std::string sealed = folder + "/sealed.env";
  ASSERT_EQ(fileCall(rsa, &ICertObjectX::ExtSealFile, plain, sealed), 0);
  const std::string whole = TempMachine::readFile(sealed);
  const std::string truncated =
      machine_.writeFile(folder + "/truncated.env", whole.substr(0, whole.size() / 2));
  std::string spoiled = whole;
  spoiled[whole.size() - 30] ^= 1;  // in the last piece of content: the padding breaks
  const std::string damaged = machine_.writeFile(folder + "/damaged.env", spoiled);
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
  const std::string fifo = folder + "/fifo";

  using Method = HRESULT (ICertObjectX::*)(BSTR, BSTR, int32_t*);
  struct Case {
    const char* what;
    ComPtr<ICertObjectX> cert;
    Method method;
    std::string src;
    int32_t code;
  } cases[] = {
      {"cut short", rsa, &ICertObjectX::ExtOpenFile, truncated, kErrInvalidEnvelope},
      {"cut short", rsa, &ICertObjectX::EnvOpenFile, truncated, kErrInvalidEnvelope},
      {"damaged", rsa, &ICertObjectX::ExtOpenFile, damaged, kErrDecrypt},
      {"damaged", rsa, &ICertObjectX::EnvOpenFile, damaged, kErrDecrypt},
      {"another recipient", sm2, &ICertObjectX::EnvOpenFile, sealed, kErrNotRecipient},
      {"no envelope", rsa, &ICertObjectX::EnvOpenFile, plain, kErrInvalidEnvelope},
      {"missing source", rsa, &ICertObjectX::EnvSealFile, folder + "/none", kErrReadFile},
      {"folder as source", rsa, &ICertObjectX::ExtSealFile, folder, kErrReadFile},
      {"pipe as source", rsa, &ICertObjectX::ExtSealFile, fifo, kErrReadFile},
      {"no source named", rsa, &ICertObjectX::EnvSealFile, "", kErrInvalidArgument},
  };
  const std::vector<std::string> before = names(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new destination does not appear, an existing one keeps what it held.
    const std::string fresh = folder + "/fresh.out";
    EXPECT_EQ(fileCall(c.cert, c.method, c.src, fresh), c.code);
    EXPECT_EQ(names(folder), before);
    const std::string kept = machine_.writeFile(folder + "/kept.out", "what was there");
    EXPECT_EQ(fileCall(c.cert, c.method, c.src, kept), c.code);
    EXPECT_EQ(TempMachine::readFile(kept), "what was there");
    std::filesystem::remove(kept);
  }
  // A destination that cannot be written.
  EXPECT_EQ(fileCall(rsa, &ICertObjectX::EnvSealFile, plain, folder + "/no/such/folder/x.env"),
            kErrWriteFile);
  EXPECT_EQ(fileCall(rsa, &ICertObjectX::EnvSealFile, plain, ""), kErrInvalidArgument);
  EXPECT_EQ(names(folder), before);
}

TEST_F(Envelope, LargeFilesStreamWithBoundedMemory) {
  auto cert = encryptionCert(kRsaSerial);
  ASSERT_TRUE(cert);
  // A sparse file: it takes no disk, and reading it takes memory only if the reader keeps it.
  const std::string big = path("big.bin");
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(256) << 20), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, (off_t(256) << 20) - 3), 3);
    ::close(fd);
  }
  const struct {
    const char* name;
    HRESULT (ICertObjectX::*seal)(BSTR, BSTR, int32_t*);
    HRESULT (ICertObjectX::*open)(BSTR, BSTR, int32_t*);
  } methods[] = {{"Ext", &ICertObjectX::ExtSealFile, &ICertObjectX::ExtOpenFile},
                 {"Env", &ICertObjectX::EnvSealFile, &ICertObjectX::EnvOpenFile}};
  for (const auto& m : methods) {
    SCOPED_TRACE(m.name);
    const std::string sealed = path("big.env"), opened = path("big.out");
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak starts again from the present size
    }
    const long before = memoryKb("VmRSS");
    ASSERT_EQ(fileCall(cert, m.seal, big, sealed), 0) << errorText(cert);
    ASSERT_EQ(fileCall(cert, m.open, sealed, opened), 0) << errorText(cert);
    const long growth = memoryKb("VmHWM") - before;
    EXPECT_LT(growth, 16 * 1024) << "peak resident memory grew by " << growth << " kB";
    EXPECT_GT(std::filesystem::file_size(sealed), std::filesystem::file_size(big));
    EXPECT_TRUE(succeeds("cmp -s " + Quoted(big) + " " + Quoted(opened)));
    std::filesystem::remove(sealed);
    std::filesystem::remove(opened);
  }
}

}  // namespace quenlida::test
