#pragma once
// The names of the method protocol ("POST /quenlida" and the GET messages) and the handler each
// one reaches, one line a method: X(name the page sends, handler). The names are what the pages
// send and never change; they are compared in this order without regard to the case of ASCII
// letters, and the first equal one wins. The list gives the handlers' declarations
// (core/request_handlers.h) and the method table (handlers/method_table.h); a new method is one
// line here and its handler's body in agent/handlers/src.
#define TARNWICK_REQUEST_METHODS(X)                    \
  X("SOF_Pkcs1String", SOF_Pkcs1String)                \
  X("SOF_Pkcs7String", SOF_Pkcs7String)                \
  X("SOF_EnvSealString", SOF_EnvSeal)                  \
  X("SOF_EnvOpenString", SOF_EnvOpen)                  \
  X("SOF_GetCertInfo", SOF_GetCertInfo)                \
  X("SOF_GetVersion", SOF_GetVersion)                  \
  X("SOF_Pkcs1StringVerify", SOF_Pkcs1Verify)          \
  X("SOF_Pkcs7Verify", SOF_Pkcs7Verify)                \
  X("SOF_Base64EncodeString", SOF_Base64String)        \
  X("SOF_Base64EncodeUtf8String", SOF_Base64UtfString) \
  X("SOF_Base64DecodeString", SOF_Base64Decode)        \
  X("SOF_Base64DecodeUtf8String", SOF_Base64UtfDecode) \
  X("SOF_Pkcs1File", SOF_Pkcs1File)                    \
  X("SOF_Pkcs1FileVerify", SOF_Pkcs1FileVerify)        \
  X("SOF_EnvSealFile", SOF_EnvSealFile)                \
  X("SOF_EnvOpenFile", SOF_EnvOpenFile)                \
  X("SOF_ExtSealFile", SOF_ExtSealFile)                \
  X("SOF_ExtOpenFile", SOF_ExtOpenFile)                \
  X("SOF_HashString", SOF_HashString)                  \
  X("SOF_HashFile", SOF_HashFile)                      \
  X("SOF_EncryptString", SOF_EncryptString)            \
  X("SOF_EncryptFile", SOF_EncryptFile)                \
  X("SOF_DecryptString", SOF_DecryptString)            \
  X("SOF_DecryptFile", SOF_DecryptFile)                \
  X("SOF_Random", SOF_GeneralRandom)                   \
  X("SOF_OpenFileDialog", SOF_OpenFileDialog)          \
  X("SOF_SelectFolderDialog", SOF_SelectFolderDialog)  \
  X("SOF_Pkcs1Silent", SOF_Pkcs1Silent)                \
  X("SOF_Pkcs7Silent", SOF_Pkcs7Silent)                \
  X("SOF_Pkcs1Digest", SOF_Pkcs1Digest)                \
  X("SOF_Pkcs1Base64", SOF_Pkcs1Base64)                \
  X("SOF_Pkcs1Utf8String", SOF_Pkcs1Utf8String)        \
  X("SOF_Pkcs1VerifyDigest", SOF_Pkcs1DigestVerify)    \
  X("ChangeAdminPass", Req_ChangeAdminPass)            \
  X("DeleteContainer", Req_DeleteContainer)            \
  X("ExportCFCAPKCS10", Req_ExportCFCAPKCS10)          \
  X("ExportPKCS10", Req_ExportPKCS10)                  \
  X("ExportPubKey", Req_ExportPubKey)                  \
  X("GenerateKeyPair", Req_GenerateKeyPair)            \
  X("GetAllContainerName", Req_GetAllContainerName)    \
  X("GetAllDeviceSN", Req_GetAllDeviceSN)              \
  X("GetCertDn", Req_GetCertDn)                        \
  X("GetContainerCount", Req_GetContainerCount)        \
  X("GetDeviceCount", Req_GetDeviceCount)              \
  X("GetDeviceInfo", Req_GetDeviceInfo)                \
  X("GetLastError", Req_QuenlidaGetLastError)          \
  X("ImportEncCert", Req_ImportEncCert)                \
  X("ImportSignCert", Req_ImportSignCert)              \
  X("IsContainerExist", Req_IsContainerExist)          \
  X("ReadFile", Req_ReadFile)                          \
  X("UnlockUserPass", Req_UnlockUserPass)              \
  X("VerifyUserPin", Req_VerifyUserPin)                \
  X("WriteFile", Req_WriteFile)                        \
  X("PrintLabel", Req_PrintLabel)                      \
  X("PrintPwdLabel", Req_PrintPwdLabel)                \
  X("CSP_GenerateCSR", CSP_GenerateCSR)                \
  X("CSP_GenerateKeyPair", CSP_GenerateKeyPair)        \
  X("CSP_GenerateP10", CSP_GenerateP10)                \
  X("CSP_Install", CSP_Install)                        \
  X("CSP_KeyExists", CSP_KeyExists)                    \
  X("CSP_RenewCertificate", CSP_RenewCertificate)      \
  X("CSP_PutTokenName", CSP_PutTokenName)              \
  X("CSP_PutContainerName", CSP_PutContainerName)      \
  X("CSP_PutUserPin", CSP_PutUserPin)
