#pragma once
// The actions of "POST /netonex" and the handler each one reaches, one line an action:
// X(name the page sends, handler). The names are what the pages send and never change; they are
// compared in this order without regard to the case of ASCII letters, and the first equal one
// wins. The list gives the handlers' declarations (core/request_handlers.h) and the action table
// (agent/handlers/src/action_table.cpp).
#define TARNWICK_REQUEST_ACTIONS(X)         \
  X("pkcs1", NetonexPkcs1)                  \
  X("pkcs1Verify", NetonexPkcs1Verify)      \
  X("pkcs7", NetonexPkcs7)                  \
  X("pkcs7Verify", NetonexPkcs7Verify)      \
  X("encrypt", NetonexEncryptData)          \
  X("decrypt", NetonexDecryptData)          \
  X("version", NetonexVersion)              \
  X("selectCert", GetCertSubject)           \
  X("skfTokenInfo", SkfTokenInfo)           \
  X("selectCertificate", SelectCertificate) \
  X("pkcs1File", Pkcs1File)                 \
  X("pkcs1FileVerify", Pkcs1FileVerify)     \
  X("base64Encode", Base64Encode)           \
  X("base64Decode", Base64Decode)           \
  X("envSeal", EnvSeal)                     \
  X("envOpen", EnvOpen)                     \
  X("envSealFile", EnvSealFile)             \
  X("envOpenFile", EnvOpenFile)             \
  X("sm4EncFile", DESEncFile)               \
  X("sm4DecFile", DESDecFile)
