#pragma once
// The token machine of token_fixture.h with the token device and CSP enrolment objects, the test
// CA answering their requests, and the openssl tool judging what they make.
#include <string>

#include "token_errors.h"
#include "token_fixture.h"
#include "tokenstore/ca_issue.h"

namespace quenlida::test {

inline constexpr char kAdminPin[] = "88888888";
inline constexpr char kSm2Verify[] = " -vfyopt distid:1234567812345678";

class EnrolTest : public TokenTest {
 protected:
  using TokenTest::errorText;
  ComPtr<Igenreq> genreq() { return make<Igenreq>(CLSID_genreq); }

  static Bstr b(const std::string& text) { return Bstr::fromAnsi(text); }

  static int32_t verifyUserPin(const ComPtr<Igenreq>& g, const std::string& serial,
                               const std::string& pin) {
    int32_t r = -1;
    EXPECT_EQ(g->VerifyUserPin(b(serial).get(), b(pin).get(), &r), S_OK);
    return r;
  }
  static int32_t generate(const ComPtr<Igenreq>& g, const std::string& serial,
                          const std::string& container, int32_t keyType, int32_t signFlag) {
    int32_t r = -1;
    EXPECT_EQ(g->GenerateKeyPair(b(serial).get(), b(container).get(), keyType, signFlag, &r), S_OK);
    return r;
  }
  static std::string pkcs10(const ComPtr<Igenreq>& g, const std::string& serial,
                            const std::string& container, const std::string& dn, int32_t signFlag) {
    Bstr r;
    EXPECT_EQ(g->ExportPKCS10(b(serial).get(), b(container).get(), b(dn).get(), signFlag, r.out()),
              S_OK);
    return r.toAnsi();
  }
  static std::string publicKey(const ComPtr<Igenreq>& g, const std::string& serial,
                               const std::string& container, int32_t signFlag) {
    Bstr r;
    EXPECT_EQ(g->ExportPubKey(b(serial).get(), b(container).get(), signFlag, r.out()), S_OK);
    return r.toAnsi();
  }
  static int32_t importSign(const ComPtr<Igenreq>& g, const std::string& serial,
                            const std::string& container, const std::string& cert) {
    int32_t r = -1;
    EXPECT_EQ(g->ImportSignCert(b(serial).get(), b(container).get(), b(cert).get(), &r), S_OK);
    return r;
  }
  static int32_t importEnc(const ComPtr<Igenreq>& g, const std::string& serial,
                           const std::string& container, const std::string& cert,
                           const std::string& blob) {
    int32_t r = -1;
    EXPECT_EQ(
        g->ImportEncCert(b(serial).get(), b(container).get(), b(cert).get(), b(blob).get(), &r),
        S_OK);
    return r;
  }
  static std::string errorText(const ComPtr<Igenreq>& g) {
    Bstr t;
    EXPECT_EQ(g->LastErrorText(t.out()), S_OK);
    return t.toAnsi();
  }

  // A request's text (Base64 DER or PEM) in a file, as `openssl req` reads it.
  std::string requestFile(const std::string& request, const std::string& name) {
    if (request.find("-----BEGIN") != std::string::npos) return scratchFile(name, request);
    return decodedFile(request, name);
  }
  std::string requestForm(const std::string& request) {
    return request.find("-----BEGIN") != std::string::npos ? "PEM" : "DER";
  }
  // Whether openssl accepts the request's self-signature (SM2 with the signer identity). `openssl
  // req -verify` of OpenSSL 3.0 ends with 0 either way: its verdict is in what it prints.
  bool opensslVerifies(const std::string& request, bool sm2, const std::string& name = "req") {
    return requestVerdict(request, sm2 ? kSm2Verify : "", name) == "verify OK";
  }
  std::string requestVerdict(const std::string& request, const std::string& options,
                             const std::string& name = "req") {
    const std::string out = platform::testing::runCommand(
        "openssl req -noout -verify -inform " + requestForm(request) + " -in '" +
        requestFile(request, name) + "'" + options + " 2>&1");
    if (out.find("self-signature verify OK") != std::string::npos) return "verify OK";
    if (out.find("self-signature verify failure") != std::string::npos) return "verify failure";
    return out;
  }

  // The test CA's certificate for a request, as the Base64 of its DER.
  static std::string issued(const std::string& request,
                            tokenstore::Usage usage = tokenstore::Usage::Signing) {
    std::string pem, error;
    EXPECT_TRUE(tokenstore::issueForRequest(request, usage, &pem, &error)) << error;
    return pemToBase64(pem);
  }
  static std::string pemToBase64(const std::string& pem) {
    std::string out;
    bool inside = false;
    size_t start = 0;
    while (start < pem.size()) {
      size_t end = pem.find('\n', start);
      if (end == std::string::npos) end = pem.size();
      const std::string line = pem.substr(start, end - start);
      if (line.rfind("-----BEGIN", 0) == 0)
        inside = true;
      else if (line.rfind("-----END", 0) == 0)
        inside = false;
      else if (inside)
        out += line;
      start = end + 1;
    }
    return out;
  }
  // The SHA-1 of a public key's DER, as `openssl pkey` writes the key of a file of `kind`.
  std::string keyDigest(const std::string& command) {
    return shell(command + " | openssl pkey -pubin -outform DER | openssl dgst -sha1 -r");
  }
  std::string certKeyDigest(const std::string& base64Cert, const std::string& name) {
    const std::string der = decodedFile(base64Cert, name);
    return keyDigest("openssl x509 -inform DER -in '" + der + "' -noout -pubkey");
  }
  std::string publicKeyDigest(const std::string& base64Key, const std::string& name) {
    const std::string der = decodedFile(base64Key, name);
    return keyDigest("openssl pkey -pubin -inform DER -in '" + der + "'");
  }
};

}  // namespace quenlida::test
