#pragma once
// The HTTPS listener on 127.0.0.1: TLS 1.2 or later, with the installation's own certificate and
// key from the program's config folder.
#include <openssl/types.h>

#include <string>

#include "core/listener.h"
#include "platform/openssl/ptr.h"

class CHttpSSLSrv : public CListener {
 public:
  explicit CHttpSSLSrv(int port);
  ~CHttpSSLSrv() override;

  bool StartHttpSrv();
  bool InitOpenSSl();
  bool InitWinSocket();

  // Where the certificate (with any chain after it) and the unencrypted key are read from.
  static std::string CertificatePath();
  static std::string KeyPath();

  // The TLS 1.2 cipher suites offered.
  static const char* Tls12Ciphers();

 protected:
  SSL* NewTlsConnection() override;
  bool IsTls() const override { return true; }

 private:
  platform::openssl::SslCtxPtr ctx_;
};
