// The recording fake of the NetONEX control (see netonex_fake_fixture.h): a COM server library of
// the tests' own, activated through the emulated registry by ProgID as the real control is. Its
// vtables are laid out from position tables of its own (not from the adapter's interface header),
// so a method the adapter calls at a wrong position shows up as that position in the record.
// Its objects are made by the recording engine (recording_server.h).
#include "recording_server.h"

namespace fake::server {

const Options kOptions{/*nullBstrAsNull=*/false, /*recordUnload=*/false};

std::vector<Iface> makeIfaces() {
  std::vector<Iface> all;
  {
    Iface i = makeIface("INetonexCertificate", "{2997AF9D-1023-4300-A7C6-40F5B7EA0F16}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C01}", 63);
    set<1, Out>(i, "Subject");
    set<2, Out>(i, "ThumbprintSHA1");
    set<5, Out>(i, "Content");
    set<6, Out>(i, "SerialNumber");
    set<7, Out>(i, "Issuer");
    set<12, Out>(i, "NotBefore");
    set<13, Out>(i, "NotAfter");
    set<21, int32_t>(i, "put_Debug");
    set<23, int32_t>(i, "put_Quiet");
    set<26, VARIANT, Out>(i, "Pkcs1Sign");
    set<27, BSTR, Out>(i, "Pkcs1SignFile");
    set<30, VARIANT, int32_t, Out>(i, "Pkcs7Sign");
    set<33, VARIANT, Out>(i, "Encrypt");
    set<34, VARIANT, Out>(i, "Decrypt");
    set<35, VARIANT, VARIANT, IntOut>(i, "Pkcs1Verify");
    set<36, VARIANT, Out>(i, "EnvSeal");
    set<37, VARIANT, Out>(i, "EnvOpen");
    set<38, BSTR, BSTR, IntOut>(i, "EnvSealFile");
    set<39, BSTR, BSTR, IntOut>(i, "EnvOpenFile");
    set<51, IntOut>(i, "LastErrorCode");
    set<53, Out>(i, "LastErrorText");
    set<55, VARIANT, BSTR, IntOut>(i, "Pkcs1VerifyFile");
    set<63, BSTR, int32_t, Out>(i, "ExtensionText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexCollection", "{D227AF46-4149-42BF-9036-81CE7C305C33}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C02}", 23);
    set<2, int32_t>(i, "put_Debug");
    set<4, int32_t>(i, "put_Quiet");
    set<6, int32_t>(i, "put_Selection");
    set<12, BSTR, Obj>(i, "Find", "INetonexCertificate");
    set<13, int32_t, Obj>(i, "GetAt", "INetonexCertificate");
    set<14, Obj>(i, "SelectCertificateDialog", "INetonexCertificate");
    set<18, BSTR, Obj>(i, "CreateFromText", "INetonexCertificate");
    set<23, IntOut>(i, "Load");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexMain", "{DAF5369C-D26A-45A4-89E9-814AB706F6E4}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C03}", 19);
    set<1, Obj>(i, "Convert", "INetonexConvert");
    set<3, Obj>(i, "Collection", "INetonexCollection");
    set<17, Obj>(i, "Skf", "INetonexSkf");
    set<18, Obj>(i, "Pkcs7Verifier", "INetonexPkcs7Verifier");
    set<19, Obj>(i, "Cipher", "INetonexCipher");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexSkf", "{A3BCB560-6B13-46AE-96AF-BA32A7D010A6}", nullptr, 13);
    set<5, Obj>(i, "FirstToken", "INetonexToken");
    set<11, IntOut>(i, "LastErrorCode");
    set<13, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexToken", "{256D553D-5551-4BCD-B0DD-AB14CA7220B0}", nullptr, 8);
    set<1, Out>(i, "Name");
    set<3, Out>(i, "Manufacturer");
    set<4, Out>(i, "SerialNumber");
    set<5, Out>(i, "HWVersion");
    set<6, Out>(i, "FirmwareVersion");
    set<8, Out>(i, "ProviderModuleName");
    all.push_back(std::move(i));
  }
  {
    Iface i =
        makeIface("INetonexPkcs7Verifier", "{2B46D886-BEE7-498E-8592-7915E382AA56}", nullptr, 17);
    set<5, IntOut>(i, "Verify");
    set<7, VARIANT>(i, "put_SignedContent");
    set<9, VARIANT, VARIANT_BOOL*>(i, "Load");
    set<11, int32_t>(i, "put_Debug");
    set<15, IntOut>(i, "LastErrorCode");
    set<17, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexCipher", "{E1A56239-F226-494F-BD2C-C5673D365B1A}", nullptr, 22);
    set<6, VARIANT*>(i, "get_Key");
    set<7, VARIANT>(i, "put_Key");
    set<9, VARIANT>(i, "put_Iv");
    set<12, BSTR, BSTR, IntOut>(i, "EncryptFile");
    set<13, BSTR, BSTR, IntOut>(i, "DecryptFile");
    set<16, int32_t>(i, "put_Debug");
    set<18, int32_t>(i, "put_Quiet");
    set<22, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexConvert", "{CFF4FDFB-C0FA-4B60-B220-358DF8717936}", nullptr, 8);
    set<5, VARIANT, Out>(i, "KeyToText");
    set<8, BSTR, VARIANT*>(i, "TextToKey");
    all.push_back(std::move(i));
  }
  return all;
}

}  // namespace fake::server
