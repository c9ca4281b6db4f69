#include "core/http_ssl_srv.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/parse_request.h"
#include "platform/paths.h"
#include "support/common.h"
#include "support/log.h"

CHttpSSLSrv::CHttpSSLSrv(int port) : CListener("CHttpSSLSrv", port) {}

CHttpSSLSrv::~CHttpSSLSrv() { StopHttpSrv(); }

std::string CHttpSSLSrv::CertificatePath() {
  return platform::paths::toNativeFrom(tarnwick::CCommon().GetAppPath(),
                                       "config\\velmorasslcert.pem");
}

std::string CHttpSSLSrv::KeyPath() {
  return platform::paths::toNativeFrom(tarnwick::CCommon().GetAppPath(),
                                       "config\\velmorasslkey.pem");
}

bool CHttpSSLSrv::StartHttpSrv() {
  TW_LOG("CHttpSSLSrv::StartHttpSrv", "start");
  if (!InitOpenSSl()) {
    TW_LOG("CHttpSSLSrv::StartHttpSrv", "Init ssl faild");
    return false;
  }
  if (!InitWinSocket()) {
    TW_LOG("CHttpSSLSrv::StartHttpSrv", "InitWinsock() faild");
    return false;
  }
  if (!CreateListenSocket()) {
    TW_LOG("CHttpSSLSrv::StartHttpSrv", "create listen socket faild: nport=%d", port());
    return false;
  }
  if (!StartListenThread()) return false;
  TW_LOG("CHttpSSLSrv::StartHttpSrv", "成功开启本地netonex服务！");
  return true;
}

bool CHttpSSLSrv::InitWinSocket() {
  TW_LOG("CHttpSSLSrv::InitWinSocket", "init win sokcet success");
  return true;
}

bool CHttpSSLSrv::InitOpenSSl() {
  try {
    TW_LOG("CHttpSSLSrv::InitOpenSSl", "InitOpen ssl start...");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    platform::openssl::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
      TW_LOG("CHttpSSLSrv::InitOpenSSl", "ctx new fail!");
      return false;
    }
    // Protocols before TLS 1.2 are broken; browsers no longer offer them either.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), CertificatePath().c_str()) < 1) {
      TW_LOG("CHttpSSLSrv::InitOpenSSl", "load cert faild");
      return false;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), KeyPath().c_str(), SSL_FILETYPE_PEM) < 1) {
      TW_LOG("CHttpSSLSrv::InitOpenSSl", "load key faild");
      return false;
    }
    if (!SSL_CTX_check_private_key(ctx.get())) {
      TW_LOG("CHttpSSLSrv::InitOpenSSl", "check private key faild");
      return false;
    }
    ctx_ = std::move(ctx);
    TW_LOG("CHttpSSLSrv::InitOpenSSl", "end init open sll start. success Init");
    return true;
  } catch (...) {
    TW_LOG("CHttpSSLSrv::InitOpenSSl", "init open ssl exception...");
    return false;
  }
}

bool CHttpSSLSrv::ServeConnection(int client) {
  platform::openssl::SslPtr ssl(SSL_new(ctx_.get()));
  if (!ssl) {
    TW_LOG("CHttpSSLSrv::AcceptThread", "ssl new faild");
    return false;
  }
  servedSsl_ = ssl.get();
  servedSocket_ = client;
  bool peerMaySend = false;
  if (!OnAccept(ssl.get(), client, &peerMaySend)) {
    TW_LOG("CHttpSSLSrv::AcceptThread", "onaccept faild");
  }
  TW_LOG("CHttpSSLSrv::AcceptThread", "onaccept deal success!");
  servedSsl_ = nullptr;
  servedSocket_ = -1;
  ERR_clear_error();
  return peerMaySend;
}

bool CHttpSSLSrv::OnAccept(SSL* ssl, int client, bool* peerMaySend) {
  SetTimeouts(client, kIoTimeoutMs);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) <= 0) {
    TW_LOG("CHttpSSLSrv::OnAccept", "ssl accept faild");
    return false;
  }
  CParseRequest request(ssl, 0, true);
  *peerMaySend = ReadAndHandle(request, [ssl](char* buffer, std::size_t capacity) -> long {
    return SSL_read(ssl, buffer, static_cast<int>(capacity));
  });
  // Tell the peer the answer is complete; its own close alert is not waited for.
  SSL_shutdown(ssl);
  return true;
}
