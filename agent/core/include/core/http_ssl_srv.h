#pragma once
// The HTTPS listener on 127.0.0.1: TLS 1.2 or later, with the installation's own certificate and
// key from the program's config folder.
#include <openssl/types.h>

#include <atomic>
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
  bool OnAccept(SSL* ssl, int client, bool* peerMaySend);

  // Where the certificate (with any chain after it) and the unencrypted key are read from.
  static std::string CertificatePath();
  static std::string KeyPath();

 protected:
  bool ServeConnection(int client) override;

 private:
  platform::openssl::SslCtxPtr ctx_;
  std::atomic<SSL*> servedSsl_{nullptr};
};
