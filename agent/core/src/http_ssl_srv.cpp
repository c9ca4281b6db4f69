#include "core/http_ssl_srv.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/paths.h"
#include "support/common.h"
#include "support/log.h"

namespace {

constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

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
    // TLS 1.2 only with ephemeral key exchange and AEAD ciphers (the common intermediate profile),
    // so a recorded session cannot be read later with the key; TLS 1.3 keeps its defaults.
    if (SSL_CTX_set_cipher_list(ctx.get(), kTls12Ciphers) != 1 ||
        SSL_CTX_set1_groups_list(ctx.get(), "X25519:P-256:P-384") != 1) {
      TW_LOG("CHttpSSLSrv::InitOpenSSl", "cipher list refused");
      return false;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Connections that wait (many may) keep no read and write buffers of their own.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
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

SSL* CHttpSSLSrv::NewTlsConnection() { return ctx_ ? SSL_new(ctx_.get()) : nullptr; }

const char* CHttpSSLSrv::Tls12Ciphers() { return kTls12Ciphers; }
