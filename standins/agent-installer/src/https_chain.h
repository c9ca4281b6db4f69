#pragma once
// The HTTPS certificates of one installation of the agent: a root, a CA that the root signed and
// the agent's leaf for 127.0.0.1 and localhost that the CA signed. The private keys of root and CA
// exist only while they sign; only the leaf's key is kept, for the agent.
#include <string>

namespace agentsetup {

struct HttpsChain {
  std::string rootPem, caPem, leafPem, leafKeyPem;
  std::string rootThumbprint, caThumbprint;  // SHA-1, 40 upper-case hexadecimal digits
};

bool makeHttpsChain(HttpsChain* out, std::string* error);

// The .reg script that puts root and CA into the machine's certificate stores (ROOT and CA of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\SystemCertificates), keys named by the thumbprints, each
// with the certificate's "Blob" as Windows serializes a store element.
std::string certificateStoreScript(const HttpsChain& chain);

// The settings beside the script that name the thumbprints the checks look for.
std::string thumbprintSettings(const HttpsChain& chain);

// Whether the leaf (first certificate of leafPem) was issued by the CA, and the CA by the root.
bool chainVerifies(const std::string& rootPem, const std::string& caPem,
                   const std::string& leafPem);

}  // namespace agentsetup
