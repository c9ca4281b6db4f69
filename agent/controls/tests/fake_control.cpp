// The recording fake of the Quenlida control (see fake_control.h): the tables of its interfaces.
// Its objects are made by the recording engine (recording_server.h).
#include "recording_server.h"

namespace fake::server {

const Options kOptions{/*nullBstrAsNull=*/true, /*recordUnload=*/true};

std::vector<Iface> makeIfaces() {
  std::vector<Iface> all;
  {
    Iface i = makeIface("ICertObjectX", "{1A7F504B-FCF3-496E-93AC-A1B0AC8E13CE}", nullptr, 69);
    set<1, Out>(i, "Subject");
    set<2, Out>(i, "ThumbprintSHA1");
    set<3, Out>(i, "ThumbprintMD5");
    set<5, Out>(i, "Content");
    set<6, Out>(i, "SerialNumber");
    set<7, Out>(i, "Issuer");
    set<9, Out>(i, "SignatureAlgorithm");
    set<10, IntOut>(i, "NotBeforeTimestamp");
    set<11, IntOut>(i, "NotAfterTimestamp");
    set<12, Out>(i, "NotBeforeSystemTime");
    set<13, Out>(i, "NotAfterSystemTime");
    set<30, BSTR>(i, "EnvAlg");
    set<32, BSTR>(i, "Pkcs1Alg");
    set<33, IntOut>(i, "LastErrorCode");
    set<35, Out>(i, "LastErrorText");
    set<36, VARIANT, VARIANT, IntOut>(i, "Pkcs1VerifyDigest");
    set<37, VARIANT, BSTR, IntOut>(i, "Pkcs1VerifyFile");
    set<40, BSTR>(i, "Pkcs7Alg");
    set<41, VARIANT, Out>(i, "Pkcs1Sign");
    set<42, VARIANT, Out>(i, "Pkcs1SignUtf8");
    set<43, BSTR, Out>(i, "Pkcs1SignFile");
    set<45, VARIANT, BSTR, Out>(i, "Pkcs1SignDigest");
    set<46, VARIANT, int32_t, Out>(i, "Pkcs7Sign");
    set<51, VARIANT, VARIANT, IntOut>(i, "Pkcs1Verify");
    set<52, VARIANT, Out>(i, "EnvSeal");
    set<53, VARIANT, Out>(i, "EnvOpen");
    set<54, BSTR, BSTR, IntOut>(i, "EnvSealFile");
    set<55, BSTR, BSTR, IntOut>(i, "EnvOpenFile");
    set<56, BSTR, BSTR, IntOut>(i, "ExtSealFile");
    set<57, BSTR, BSTR, IntOut>(i, "ExtOpenFile");
    set<58, BSTR, Out>(i, "Pkcs1SignBase64");
    set<63, BSTR, IntOut>(i, "VerifyPIN");
    set<69, Out>(i, "DeviceSN");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ICertCollectionX", "{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}",
                        "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}", 19);
    set<2, int32_t>(i, "KeyUsage");
    set<4, BSTR>(i, "SubjectContains");
    set<6, BSTR>(i, "IssuerContains");
    set<8, BSTR, Obj>(i, "FindByFinger", "ICertObjectX");
    set<9, int32_t, Obj>(i, "GetAt", "ICertObjectX");
    set<10, Obj>(i, "SelectCertificateDialog", "ICertObjectX");
    set<11, BSTR, Obj>(i, "CreateFromBase64", "ICertObjectX");
    set<15, int32_t>(i, "CryptoInterface");
    set<16, IntOut>(i, "Load");
    set<17, IntOut>(i, "LastErrorCode");
    set<19, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IPkcs7VerifyX", "{03682CC9-4BE2-4575-ACA9-63506B0725A5}",
                        "{F5868AA5-78EF-4801-A56D-4A039643237C}", 14);
    set<3, Out>(i, "SignedContentBase64");
    set<5, IntOut>(i, "Verify");
    set<6, Out>(i, "SignedContent");
    set<7, BSTR>(i, "DetachedData");
    set<10, int32_t, Obj>(i, "SignerCert", "ICertObjectX");
    set<11, VARIANT, VARIANT_BOOL*>(i, "LoadSignedData");
    set<12, IntOut>(i, "LastErrorCode");
    set<14, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IBase64X", "{F416F9D5-EC78-41B4-A14E-7939194C21CE}",
                        "{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}", 10);
    set<1, VARIANT, Out>(i, "EncodeBytes");
    set<2, BSTR, Out>(i, "EncodeString");
    set<4, BSTR, Out>(i, "EncodeUtf8String");
    set<5, BSTR, VARIANT*>(i, "DecodeToBytes");
    set<6, BSTR, Out>(i, "DecodeString");
    set<7, BSTR, Out>(i, "Base64ToHex");
    set<8, BSTR, Out>(i, "DecodeUtf8String");
    set<9, IntOut>(i, "LastErrorCode");
    set<10, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IHashX", "{2790412C-4666-4B2C-ABBE-3F3E39E1590B}",
                        "{790D5322-FEE3-4DE5-9CFA-16E8D88C690F}", 11);
    set<4, IntOut>(i, "LastErrorCode");
    set<6, Out>(i, "LastErrorText");
    set<7, VARIANT, Out>(i, "HashString");
    set<8, BSTR, Out>(i, "HashFile");
    set<11, BSTR>(i, "HashAlg");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ISymCryptX", "{ED091AE2-20D7-4933-A68B-7B908E6A00A2}",
                        "{83F418C4-387F-4E7D-AE69-09764ECBAEA1}", 17);
    set<2, BSTR>(i, "SymAlg");
    set<7, VARIANT>(i, "SymKey");
    set<9, VARIANT>(i, "SymIv");
    set<10, VARIANT, VARIANT*>(i, "EncryptData");
    set<11, VARIANT, VARIANT*>(i, "DecryptData");
    set<12, BSTR, BSTR, IntOut>(i, "EncryptFile");
    set<13, BSTR, BSTR, IntOut>(i, "DecryptFile");
    set<14, int32_t, VARIANT*>(i, "RandomBytes");
    set<15, IntOut>(i, "LastErrorCode");
    set<17, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IFileX", "{36C453BA-7AC7-4E84-B9B4-34C66CF5F425}",
                        "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}", 4);
    set<1, BSTR, BSTR, BSTR, Out>(i, "OpenFileDialog");
    set<3, IntOut>(i, "LastErrorCode");
    set<4, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("Igenreq", "{1D810EBD-446A-4AE1-8BD7-F9226EF648BC}",
                        "{44CD5091-C022-4B9B-9F47-9E4C182B4459}", 24);
    set<4, Out>(i, "LastErrorText");
    set<5, BSTR, Out>(i, "GetCertDn");
    set<6, BSTR, BSTR, BSTR, IntOut>(i, "ChangeAdminPass");
    set<7, BSTR, BSTR, BSTR, IntOut>(i, "UnlockUserPass");
    set<8, Out>(i, "GetAllDeviceSN");
    set<9, BSTR, int32_t, Out>(i, "GetDeviceInfo");
    set<10, BSTR, BSTR, int32_t, int32_t, IntOut>(i, "GenerateKeyPair");
    set<11, BSTR, BSTR, int32_t, Out>(i, "ExportPubKey");
    set<12, BSTR, BSTR, BSTR, int32_t, Out>(i, "ExportPKCS10");
    set<13, BSTR, BSTR, BSTR, IntOut>(i, "ImportSignCert");
    set<14, BSTR, BSTR, BSTR, BSTR, IntOut>(i, "ImportEncCert");
    set<15, BSTR, BSTR, Out>(i, "ReadFile");
    set<16, BSTR, BSTR, BSTR, int32_t, IntOut>(i, "WriteFile");
    set<17, BSTR, IntOut>(i, "GetContainerCount");
    set<18, BSTR, Out>(i, "GetAllContainerName");
    set<19, BSTR, BSTR, IntOut>(i, "IsContainerExist");
    set<20, BSTR, BSTR, IntOut>(i, "DeleteContainer");
    set<21, IntOut>(i, "LastErrorCode");
    set<22, BSTR, BSTR, IntOut>(i, "VerifyUserPin");
    set<23, IntOut>(i, "GetDeviceCount");
    set<24, BSTR, BSTR, BSTR, int32_t, Out>(i, "ExportCFCAPKCS10");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ICSPEnrollX", "{AD455309-71A7-4A47-86D0-EC3F191F7323}",
                        "{CE4C6D45-8717-4F12-A26A-225C1F997CEF}", 23);
    set<1, int32_t, int32_t, IntOut>(i, "GenerateKeyPair");
    set<2, BSTR, BSTR, BSTR, IntOut>(i, "InstallCert");
    set<3, BSTR, BSTR, IntOut>(i, "RenewCertificate");
    set<8, int32_t, VARIANT_BOOL*>(i, "KeyExists");
    set<9, BSTR, IntOut>(i, "GenerateCSR");
    set<10, BSTR, IntOut>(i, "GenerateP10");
    set<13, BSTR>(i, "UserPIN");
    set<15, BSTR>(i, "TokenName");
    set<17, BSTR>(i, "ContainerName");
    set<20, IntOut>(i, "LastErrorCode");
    set<22, Out>(i, "LastErrorText");
    set<23, Out>(i, "Request");
    all.push_back(std::move(i));
  }
  {
    // The label printer: counting IUnknown's three methods first, its label method is the tenth
    // of the vtable and its password-label method the twelfth. A reply Fail(hr) answers hr, so
    // Fail(1) is S_FALSE.
    Iface i = makeIface("ILabelPrintX", "{C8BA9BD1-0008-4B51-9494-4ABBDDC24B31}",
                        "{983F719B-4B55-409F-A5B1-C5664E250782}", 5);
    set<3, BSTR>(i, "PrintLabel");
    set<5, BSTR>(i, "PrintPwdLabel");
    all.push_back(std::move(i));
  }
  return all;
}

}  // namespace fake::server
