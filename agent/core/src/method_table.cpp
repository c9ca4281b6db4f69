#include "core/method_table.h"

#include "platform/ascii.h"

namespace {

const CMethodRow kRows[] = {
    {"SOF_Pkcs1String", &CParseRequest::SOF_Pkcs1String, "SOF_Pkcs1String"},
    {"SOF_Pkcs7String", &CParseRequest::SOF_Pkcs7String, "SOF_Pkcs7String"},
    {"SOF_EnvSealString", &CParseRequest::SOF_EnvSeal, "SOF_EnvSeal"},
    {"SOF_EnvOpenString", &CParseRequest::SOF_EnvOpen, "SOF_EnvOpen"},
    {"SOF_GetCertInfo", &CParseRequest::SOF_GetCertInfo, "SOF_GetCertInfo"},
    {"SOF_GetVersion", &CParseRequest::SOF_GetVersion, "SOF_GetVersion"},
    {"SOF_Pkcs1StringVerify", &CParseRequest::SOF_Pkcs1Verify, "SOF_Pkcs1Verify"},
    {"SOF_Pkcs7Verify", &CParseRequest::SOF_Pkcs7Verify, "SOF_Pkcs7Verify"},
    {"SOF_Base64EncodeString", &CParseRequest::SOF_Base64String, "SOF_Base64String"},
    {"SOF_Base64EncodeUtf8String", &CParseRequest::SOF_Base64UtfString, "SOF_Base64UtfString"},
    {"SOF_Base64DecodeString", &CParseRequest::SOF_Base64Decode, "SOF_Base64Decode"},
    {"SOF_Base64DecodeUtf8String", &CParseRequest::SOF_Base64UtfDecode, "SOF_Base64UtfDecode"},
    {"SOF_Pkcs1File", &CParseRequest::SOF_Pkcs1File, "SOF_Pkcs1File"},
    {"SOF_Pkcs1FileVerify", &CParseRequest::SOF_Pkcs1FileVerify, "SOF_Pkcs1FileVerify"},
    {"SOF_EnvSealFile", &CParseRequest::SOF_EnvSealFile, "SOF_EnvSealFile"},
    {"SOF_EnvOpenFile", &CParseRequest::SOF_EnvOpenFile, "SOF_EnvOpenFile"},
    {"SOF_ExtSealFile", &CParseRequest::SOF_ExtSealFile, "SOF_ExtSealFile"},
    {"SOF_ExtOpenFile", &CParseRequest::SOF_ExtOpenFile, "SOF_ExtOpenFile"},
    {"SOF_HashString", &CParseRequest::SOF_HashString, "SOF_HashString"},
    {"SOF_HashFile", &CParseRequest::SOF_HashFile, "SOF_HashFile"},
    {"SOF_EncryptString", &CParseRequest::SOF_EncryptString, "SOF_EncryptString"},
    {"SOF_EncryptFile", &CParseRequest::SOF_EncryptFile, "SOF_EncryptFile"},
    {"SOF_DecryptString", &CParseRequest::SOF_DecryptString, "SOF_DecryptString"},
    {"SOF_DecryptFile", &CParseRequest::SOF_DecryptFile, "SOF_DecryptFile"},
    {"SOF_Random", &CParseRequest::SOF_GeneralRandom, "SOF_GeneralRandom"},
    {"SOF_OpenFileDialog", &CParseRequest::SOF_OpenFileDialog, "SOF_OpenFileDialog"},
    {"SOF_SelectFolderDialog", &CParseRequest::SOF_SelectFolderDialog, "SOF_SelectFolderDialog"},
    {"SOF_Pkcs1Silent", &CParseRequest::SOF_Pkcs1Silent, "SOF_Pkcs1Silent"},
    {"SOF_Pkcs7Silent", &CParseRequest::SOF_Pkcs7Silent, "SOF_Pkcs7Silent"},
    {"SOF_Pkcs1Digest", &CParseRequest::SOF_Pkcs1Digest, "SOF_Pkcs1Digest"},
    {"SOF_Pkcs1Base64", &CParseRequest::SOF_Pkcs1Base64, "SOF_Pkcs1Base64"},
    {"SOF_Pkcs1Utf8String", &CParseRequest::SOF_Pkcs1Utf8String, "SOF_Pkcs1Utf8String"},
    {"SOF_Pkcs1VerifyDigest", &CParseRequest::SOF_Pkcs1DigestVerify, "SOF_Pkcs1DigestVerify"},
    {"ChangeAdminPass", &CParseRequest::Req_ChangeAdminPass, "Req_ChangeAdminPass"},
    {"DeleteContainer", &CParseRequest::Req_DeleteContainer, "Req_DeleteContainer"},
    {"ExportCFCAPKCS10", &CParseRequest::Req_ExportCFCAPKCS10, "Req_ExportCFCAPKCS10"},
    {"ExportPKCS10", &CParseRequest::Req_ExportPKCS10, "Req_ExportPKCS10"},
    {"ExportPubKey", &CParseRequest::Req_ExportPubKey, "Req_ExportPubKey"},
    {"GenerateKeyPair", &CParseRequest::Req_GenerateKeyPair, "Req_GenerateKeyPair"},
    {"GetAllContainerName", &CParseRequest::Req_GetAllContainerName, "Req_GetAllContainerName"},
    {"GetAllDeviceSN", &CParseRequest::Req_GetAllDeviceSN, "Req_GetAllDeviceSN"},
    {"GetCertDn", &CParseRequest::Req_GetCertDn, "Req_GetCertDn"},
    {"GetContainerCount", &CParseRequest::Req_GetContainerCount, "Req_GetContainerCount"},
    {"GetDeviceCount", &CParseRequest::Req_GetDeviceCount, "Req_GetDeviceCount"},
    {"GetDeviceInfo", &CParseRequest::Req_GetDeviceInfo, "Req_GetDeviceInfo"},
    {"GetLastError", &CParseRequest::Req_QuenlidaGetLastError, "Req_QuenlidaGetLastError"},
    {"ImportEncCert", &CParseRequest::Req_ImportEncCert, "Req_ImportEncCert"},
    {"ImportSignCert", &CParseRequest::Req_ImportSignCert, "Req_ImportSignCert"},
    {"IsContainerExist", &CParseRequest::Req_IsContainerExist, "Req_IsContainerExist"},
    {"ReadFile", &CParseRequest::Req_ReadFile, "Req_ReadFile"},
    {"UnlockUserPass", &CParseRequest::Req_UnlockUserPass, "Req_UnlockUserPass"},
    {"VerifyUserPin", &CParseRequest::Req_VerifyUserPin, "Req_VerifyUserPin"},
    {"WriteFile", &CParseRequest::Req_WriteFile, "Req_WriteFile"},
    {"PrintLabel", &CParseRequest::Req_PrintLabel, "Req_PrintLabel"},
    {"PrintPwdLabel", &CParseRequest::Req_PrintPwdLabel, "Req_PrintPwdLabel"},
    {"CSP_GenerateCSR", &CParseRequest::CSP_GenerateCSR, "CSP_GenerateCSR"},
    {"CSP_GenerateKeyPair", &CParseRequest::CSP_GenerateKeyPair, "CSP_GenerateKeyPair"},
    {"CSP_GenerateP10", &CParseRequest::CSP_GenerateP10, "CSP_GenerateP10"},
    {"CSP_Install", &CParseRequest::CSP_Install, "CSP_Install"},
    {"CSP_KeyExists", &CParseRequest::CSP_KeyExists, "CSP_KeyExists"},
    {"CSP_RenewCertificate", &CParseRequest::CSP_RenewCertificate, "CSP_RenewCertificate"},
    {"CSP_PutTokenName", &CParseRequest::CSP_PutTokenName, "CSP_PutTokenName"},
    {"CSP_PutContainerName", &CParseRequest::CSP_PutContainerName, "CSP_PutContainerName"},
    {"CSP_PutUserPin", &CParseRequest::CSP_PutUserPin, "CSP_PutUserPin"},
};

}  // namespace

const CMethodRow* MethodTable(std::size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

const CMethodRow* FindMethod(const std::string& method) {
  for (const CMethodRow& row : kRows) {
    // Only ASCII letters fold: a page's method name in any other script matches nothing.
    if (platform::equalsNoCase(row.name, method)) return &row;
  }
  return nullptr;
}
