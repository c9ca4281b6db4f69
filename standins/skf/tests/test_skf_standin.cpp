#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include "skf_fixture.h"

namespace fs = std::filesystem;
using namespace skftest;
using platform::testing::Hex;
using platform::testing::Quoted;
using platform::testing::Shell;
using platform::testing::TempMachine;

namespace {

const std::string kRsaLib = SKF_RSA_LIBRARY;
const std::string kSm2Lib = SKF_SM2_LIBRARY;

// One machine for the whole program: tokens take a while to make. R1 and R2 are the RSA vendor's,
// S1 the SM2 vendor's, R3 the RSA vendor's but unplugged, X1 another vendor's. Tests that spend
// PIN tries or change PINs make tokens of their own.
class SkfStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new TempMachine;
    makeToken("R1", "0309", tokenstore::KeyType::Rsa2048);
    makeToken("R2", "0309", tokenstore::KeyType::Rsa2048);
    makeToken("S1", "0310", tokenstore::KeyType::Sm2);
    makeToken("R3", "0309", tokenstore::KeyType::Sm2, false);
    makeToken("X1", "0309", tokenstore::KeyType::Sm2, true, "1234");
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void TearDown() override {
    unsetenv("VELMORA_SKF_JOURNAL");
    unsetenv("VELMORA_SKF_FAIL");
    unsetenv("VELMORA_SKF_DELAY");
  }

  static std::vector<std::string> devices(const Library& lib) {
    char list[256] = {};
    ULONG size = sizeof list;
    EXPECT_EQ(SKF(lib, SKF_EnumDev)(TRUE, list, &size), SAR_OK);
    return names(list, size);
  }

  // Device, first application and named container of a token, opened through `lib`.
  struct Opened {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
  };
  static Opened open(const Library& lib, const std::string& device,
                     const char* container = "CONTAINER1") {
    Opened o;
    EXPECT_EQ(SKF(lib, SKF_ConnectDev)(const_cast<char*>(device.c_str()), &o.dev), SAR_OK);
    EXPECT_EQ(SKF(lib, SKF_OpenApplication)(o.dev, const_cast<char*>("APP1"), &o.app), SAR_OK);
    if (container) {
      EXPECT_EQ(SKF(lib, SKF_OpenContainer)(o.app, const_cast<char*>(container), &o.con), SAR_OK);
    }
    return o;
  }
  static void close(const Library& lib, const Opened& o) {
    if (o.con) {
      EXPECT_EQ(SKF(lib, SKF_CloseContainer)(o.con), SAR_OK);
    }
    EXPECT_EQ(SKF(lib, SKF_CloseApplication)(o.app), SAR_OK);
    EXPECT_EQ(SKF(lib, SKF_DisConnectDev)(o.dev), SAR_OK);
  }

  static std::string scratchFile(const std::string& name, const std::string& bytes) {
    return machine_->writeFile(machine_->scratch() + "/" + name, bytes);
  }
  static std::string pemOf(const std::string& serial, const char* part) {
    return tokenstore::tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/" + part +
           ".pem";
  }

  static TempMachine* machine_;
};

TempMachine* SkfStandin::machine_ = nullptr;

TEST_F(SkfStandin, EachVendorsLibraryListsItsPluggedTokensOnly) {
  Library rsa(kRsaLib), sm2(kSm2Lib);
  EXPECT_EQ(devices(rsa), (std::vector<std::string>{"VRSA-R1", "VRSA-R2"}));
  EXPECT_EQ(devices(sm2), (std::vector<std::string>{"VSM2-S1"}));

  // Plugging in and pulling out is seen at once.
  ASSERT_TRUE(tokenstore::plug("R3", nullptr));
  EXPECT_EQ(devices(rsa), (std::vector<std::string>{"VRSA-R1", "VRSA-R2", "VRSA-R3"}));
  ASSERT_TRUE(tokenstore::unplug("R3", nullptr));
  EXPECT_EQ(devices(rsa), (std::vector<std::string>{"VRSA-R1", "VRSA-R2"}));

  // Another vendor's token, one of the other library, and an unplugged one are not connected.
  DEVHANDLE dev = nullptr;
  for (const char* name : {"VRSA-X1", "VRSA-S1", "VSM2-R1", "", "R1"})
    EXPECT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>(name), &dev), SAR_INVALIDPARAMERR) << name;
  EXPECT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R3"), &dev), SAR_DEVICE_REMOVED);
  ULONG state = 9;
  EXPECT_EQ(SKF(rsa, SKF_GetDevState)(const_cast<char*>("VRSA-R1"), &state), SAR_OK);
  EXPECT_EQ(state, ULONG(DEV_PRESENT_STATE));
  EXPECT_EQ(SKF(rsa, SKF_GetDevState)(const_cast<char*>("VRSA-R3"), &state), SAR_OK);
  EXPECT_EQ(state, ULONG(DEV_ABSENT_STATE));
}

TEST_F(SkfStandin, NameListsFollowTheLengthConventions) {
  Library rsa(kRsaLib);
  const std::string full = std::string("VRSA-R1\0VRSA-R2\0\0", 17);
  struct Case {
    const char* what;
    bool nullBuffer;
    ULONG given;
    ULONG expectedResult;
  } cases[] = {
      {"null buffer asks the length", true, 0, SAR_OK},
      {"null buffer, any length given", true, 3, SAR_OK},
      {"one byte short", false, 16, SAR_BUFFER_TOO_SMALL},
      {"empty buffer", false, 0, SAR_BUFFER_TOO_SMALL},
      {"exact", false, 17, SAR_OK},
      {"larger", false, 200, SAR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(256, 'x');
    ULONG size = c.given;
    EXPECT_EQ(SKF(rsa, SKF_EnumDev)(TRUE, c.nullBuffer ? nullptr : buffer.data(), &size),
              c.expectedResult);
    EXPECT_EQ(size, 17u);  // the bytes the list takes, terminator included
    if (!c.nullBuffer && c.expectedResult == SAR_OK) {
      EXPECT_EQ(buffer.substr(0, 17), full);
    }
    if (c.expectedResult != SAR_OK) {
      EXPECT_EQ(buffer[0], 'x');  // nothing written
    }
  }
  EXPECT_EQ(SKF(rsa, SKF_EnumDev)(TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);

  // No token of the vendor: the list is the empty name alone.
  Library other(kSm2Lib);
  ASSERT_TRUE(tokenstore::unplug("S1", nullptr));
  char list[8] = {'x', 'x'};
  ULONG size = sizeof list;
  EXPECT_EQ(SKF(other, SKF_EnumDev)(TRUE, list, &size), SAR_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(list[0], '\0');
  ASSERT_TRUE(tokenstore::plug("S1", nullptr));
}

TEST_F(SkfStandin, DeviceInformationHasTheStandardLayout) {
  Library rsa(kRsaLib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R2"), &dev), SAR_OK);
  // Read as raw bytes at the standard's offsets, as a caller with its own header would.
  unsigned char raw[sizeof(DEVINFO) + 16];
  std::memset(raw, 0xAA, sizeof raw);
  ASSERT_EQ(SKF(rsa, SKF_GetDevInfo)(dev, reinterpret_cast<DEVINFO*>(raw)), SAR_OK);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(raw + 2), "Velmora Test");        // Manufacturer
  EXPECT_STREQ(reinterpret_cast<char*>(raw + 66), "Velmora RSA Token");  // Issuer
  EXPECT_STREQ(reinterpret_cast<char*>(raw + 130), "Label R2");          // Label
  EXPECT_STREQ(reinterpret_cast<char*>(raw + 162), "R2");                // SerialNumber
  EXPECT_EQ(raw[194], 1);                                                // HWVersion
  uint32_t asym = 0;
  std::memcpy(&asym, raw + 202, 4);  // AlgAsymCap
  EXPECT_EQ(asym, uint32_t(SGD_RSA));
  // Only what the library carries out: SM4 session keys, the three digests, SM4 authentication.
  uint32_t sym = 0, hash = 0, auth = 0;
  std::memcpy(&sym, raw + 198, 4);
  std::memcpy(&hash, raw + 206, 4);
  std::memcpy(&auth, raw + 210, 4);
  EXPECT_EQ(sym, uint32_t(SGD_SM4_ECB | SGD_SM4_CBC));
  EXPECT_EQ(hash, uint32_t(SGD_SM3 | SGD_SHA1 | SGD_SHA256));
  EXPECT_EQ(auth, uint32_t(SGD_SM4_ECB));
  EXPECT_EQ(raw[sizeof(DEVINFO)], 0xAA);  // nothing beyond the record
  EXPECT_EQ(SKF(rsa, SKF_GetDevInfo)(nullptr, reinterpret_cast<DEVINFO*>(raw)),
            SAR_INVALIDHANDLEERR);

  // A token pulled out while connected: calls on it fail, the handle can still be closed.
  ASSERT_TRUE(tokenstore::unplug("R2", nullptr));
  DEVINFO info{};
  EXPECT_EQ(SKF(rsa, SKF_GetDevInfo)(dev, &info), SAR_DEVICE_REMOVED);
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_INVALIDHANDLEERR);
  ASSERT_TRUE(tokenstore::plug("R2", nullptr));
}

TEST_F(SkfStandin, ApplicationsContainersAndCertificatesComeFromTheStore) {
  Library sm2(kSm2Lib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(sm2, SKF_ConnectDev)(const_cast<char*>("VSM2-S1"), &dev), SAR_OK);
  char list[64] = {};
  ULONG size = sizeof list;
  ASSERT_EQ(SKF(sm2, SKF_EnumApplication)(dev, list, &size), SAR_OK);
  EXPECT_EQ(names(list, size), std::vector<std::string>{"APP1"});
  HAPPLICATION app = nullptr;
  EXPECT_EQ(SKF(sm2, SKF_OpenApplication)(dev, const_cast<char*>("APP2"), &app),
            SAR_APPLICATION_NOT_EXISTS);
  ASSERT_EQ(SKF(sm2, SKF_OpenApplication)(dev, const_cast<char*>("APP1"), &app), SAR_OK);
  size = sizeof list;
  ASSERT_EQ(SKF(sm2, SKF_EnumContainer)(app, list, &size), SAR_OK);
  EXPECT_EQ(names(list, size), std::vector<std::string>{"CONTAINER1"});
  HCONTAINER con = nullptr;
  EXPECT_EQ(SKF(sm2, SKF_OpenContainer)(app, const_cast<char*>("NONE"), &con), SAR_INVALIDPARAMERR);
  ASSERT_EQ(SKF(sm2, SKF_OpenContainer)(app, const_cast<char*>("CONTAINER1"), &con), SAR_OK);
  ULONG kind = 0;
  EXPECT_EQ(SKF(sm2, SKF_GetContainerProperty)(con, &kind), SAR_OK);
  EXPECT_EQ(kind, ULONG(CONTAINER_TYPE_ECC));
  kind = 0;
  EXPECT_EQ(SKF(sm2, SKF_GetContainerProperty)(con, &kind), SAR_OK);
  auto type = reinterpret_cast<PFN_SKF_GetContainerProperty>(sm2.symbol("SKF_GetContainerType"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type(con, &kind), SAR_OK);
  EXPECT_EQ(kind, ULONG(CONTAINER_TYPE_ECC));

  for (auto [flag, part] : {std::pair{TRUE, "sign"}, std::pair{FALSE, "enc"}}) {
    SCOPED_TRACE(part);
    ULONG length = 0;
    ASSERT_EQ(SKF(sm2, SKF_ExportCertificate)(con, flag, nullptr, &length), SAR_OK);
    std::string der(length, '\0');
    ULONG small = length - 1;
    EXPECT_EQ(
        SKF(sm2, SKF_ExportCertificate)(con, flag, reinterpret_cast<BYTE*>(der.data()), &small),
        SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, length);
    ASSERT_EQ(
        SKF(sm2, SKF_ExportCertificate)(con, flag, reinterpret_cast<BYTE*>(der.data()), &length),
        SAR_OK);
    const std::string file = scratchFile(std::string(part) + ".der", der);
    EXPECT_EQ(Shell("openssl x509 -inform DER -in " + Quoted(file) + " -noout -fingerprint"),
              Shell("openssl x509 -in " + Quoted(pemOf("S1", part)) + " -noout -fingerprint"));
  }
  EXPECT_EQ(SKF(sm2, SKF_CloseContainer)(con), SAR_OK);
  EXPECT_EQ(SKF(sm2, SKF_CloseApplication)(app), SAR_OK);
  EXPECT_EQ(SKF(sm2, SKF_DisConnectDev)(dev), SAR_OK);
}

TEST_F(SkfStandin, WrongPinsCountDownAndLockAndTheAdminPinUnblocks) {
  ScopedToken token("P1", "0309", tokenstore::KeyType::Sm2);
  Library rsa(kRsaLib);
  Opened o = open(rsa, "VRSA-P1", nullptr);
  auto verify = SKF(rsa, SKF_VerifyPIN);
  ULONG left = 99;
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("000000"), &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 2u);
  ULONG max = 0, remain = 0;
  BOOL isDefault = TRUE;
  EXPECT_EQ(SKF(rsa, SKF_GetPINInfo)(o.app, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(max, 3u);
  EXPECT_EQ(remain, 2u);
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("111111"), &left), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_GetPINInfo)(o.app, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, 3u);  // the right PIN restores the tries
  EXPECT_EQ(verify(o.app, 7, const_cast<char*>("111111"), &left), SAR_USER_TYPE_INVALID);

  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("000000"), &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("000000"), &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("000000"), &left), SAR_PIN_LOCKED);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("111111"), &left), SAR_PIN_LOCKED);

  auto unblock = SKF(rsa, SKF_UnblockPIN);
  EXPECT_EQ(unblock(o.app, const_cast<char*>("00000000"), const_cast<char*>("654321"), &left),
            SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 2u);  // the admin PIN's tries
  EXPECT_EQ(unblock(o.app, const_cast<char*>("22222222"), const_cast<char*>("654321"), &left),
            SAR_OK);
  EXPECT_EQ(verify(o.app, USER_TYPE, const_cast<char*>("654321"), &left), SAR_OK);
  EXPECT_EQ(verify(o.app, ADMIN_TYPE, const_cast<char*>("22222222"), &left), SAR_OK);
  close(rsa, o);
}

TEST_F(SkfStandin, AChangedPinIsKeptBeyondTheLibrarysLifetime) {
  ScopedToken token("P2", "0309", tokenstore::KeyType::Sm2);
  {
    Library rsa(kRsaLib);
    Opened o = open(rsa, "VRSA-P2", nullptr);
    auto change = SKF(rsa, SKF_ChangePIN);
    ULONG left = 1000;
    EXPECT_EQ(
        change(o.app, USER_TYPE, const_cast<char*>("000000"), const_cast<char*>("246810"), &left),
        SAR_PIN_INCORRECT);
    EXPECT_EQ(left, 2u);
    // A new PIN the token cannot take is refused before the old one is tried.
    for (const char* unfit : {"", "12345", "12345678901234567"}) {
      left = 1000;
      EXPECT_EQ(
          change(o.app, USER_TYPE, const_cast<char*>("111111"), const_cast<char*>(unfit), &left),
          SAR_PIN_LEN_RANGE)
          << unfit;
      EXPECT_EQ(left, 1000u);
    }
    EXPECT_EQ(
        change(o.app, USER_TYPE, const_cast<char*>("111111"), const_cast<char*>("246810"), &left),
        SAR_OK);
    close(rsa, o);
  }
  Library again(kRsaLib);
  Opened o = open(again, "VRSA-P2", nullptr);
  ULONG left = 0;
  EXPECT_EQ(SKF(again, SKF_VerifyPIN)(o.app, USER_TYPE, const_cast<char*>("111111"), &left),
            SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF(again, SKF_VerifyPIN)(o.app, USER_TYPE, const_cast<char*>("246810"), &left),
            SAR_OK);
  close(again, o);
  int storeLeft = 0;
  EXPECT_EQ(tokenstore::verifyPin("P2", tokenstore::PinKind::User, "246810", &storeLeft),
            tokenstore::PinResult::Ok);
}

TEST_F(SkfStandin, PublicKeysExportInTheStandardBlobs) {
  Library rsa(kRsaLib), sm2(kSm2Lib);
  {
    Opened o = open(rsa, "VRSA-R1");
    ULONG length = 0;
    ASSERT_EQ(SKF(rsa, SKF_ExportPublicKey)(o.con, TRUE, nullptr, &length), SAR_OK);
    ASSERT_EQ(length, sizeof(RSAPUBLICKEYBLOB));
    RSAPUBLICKEYBLOB blob{};
    ASSERT_EQ(SKF(rsa, SKF_ExportPublicKey)(o.con, TRUE, reinterpret_cast<BYTE*>(&blob), &length),
              SAR_OK);
    EXPECT_EQ(blob.AlgID, ULONG(SGD_RSA));
    EXPECT_EQ(blob.BitLen, 2048u);
    std::string modulus =
        Shell("openssl x509 -in " + Quoted(pemOf("R1", "sign")) + " -noout -modulus");
    std::string ours = Hex(std::string(reinterpret_cast<char*>(blob.Modulus), 256));
    for (char& c : ours) c = char(std::toupper(c));
    EXPECT_EQ("Modulus=" + ours, modulus);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(blob.PublicExponent), 4)), "00010001");
    close(rsa, o);
  }
  {
    Opened o = open(sm2, "VSM2-S1");
    ECCPUBLICKEYBLOB blob{};
    ULONG length = sizeof blob - 1;
    EXPECT_EQ(SKF(sm2, SKF_ExportPublicKey)(o.con, FALSE, reinterpret_cast<BYTE*>(&blob), &length),
              SAR_BUFFER_TOO_SMALL);
    length = sizeof blob;
    ASSERT_EQ(SKF(sm2, SKF_ExportPublicKey)(o.con, FALSE, reinterpret_cast<BYTE*>(&blob), &length),
              SAR_OK);
    EXPECT_EQ(blob.BitLen, 256u);
    // The public key's DER ends with the uncompressed point 04 || X || Y.
    const std::string spki = scratchFile("enc.pub.der", "");
    Shell("openssl x509 -in " + Quoted(pemOf("S1", "enc")) + " -noout -pubkey | openssl pkey " +
          "-pubin -outform DER -out " + Quoted(spki));
    const std::string point = TempMachine::readFile(spki);
    ASSERT_GE(point.size(), 65u);
    const std::string zeros(32, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.XCoordinate), 32), zeros);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.XCoordinate) + 32, 32),
              point.substr(point.size() - 64, 32));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.YCoordinate) + 32, 32),
              point.substr(point.size() - 32));
    close(sm2, o);
  }
}

TEST_F(SkfStandin, ContainersSignWithTheirKeysOnceTheUserPinIsVerified) {
  Library rsa(kRsaLib), sm2(kSm2Lib);
  const std::string digestInfo =
      std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                  19) +
      std::string(32, '\x5a');
  {
    Opened o = open(rsa, "VRSA-R1");
    auto sign = SKF(rsa, SKF_RSASignData);
    BYTE signature[256];
    ULONG length = sizeof signature;
    BYTE* data = reinterpret_cast<BYTE*>(const_cast<char*>(digestInfo.data()));
    EXPECT_EQ(sign(o.con, data, ULONG(digestInfo.size()), signature, &length),
              SAR_USER_NOT_LOGGED_IN);
    ULONG left = 0;
    ASSERT_EQ(SKF(rsa, SKF_VerifyPIN)(o.app, USER_TYPE, const_cast<char*>("111111"), &left),
              SAR_OK);
    EXPECT_EQ(sign(o.con, data, 246, signature, &length), SAR_INDATALENERR);  // no room to pad
    ULONG needed = 0;
    EXPECT_EQ(sign(o.con, data, ULONG(digestInfo.size()), nullptr, &needed), SAR_OK);
    EXPECT_EQ(needed, 256u);
    ASSERT_EQ(sign(o.con, data, ULONG(digestInfo.size()), signature, &length), SAR_OK);
    ASSERT_EQ(length, 256u);
    const std::string pub = machine_->scratch() + "/r1.pub.pem";
    Shell("openssl x509 -in " + Quoted(pemOf("R1", "sign")) + " -noout -pubkey -out " +
          Quoted(pub));
    const std::string sig =
        scratchFile("r1.sig", std::string(reinterpret_cast<char*>(signature), 256));
    const std::string in = scratchFile("r1.in", digestInfo);
    EXPECT_EQ(Shell("openssl pkeyutl -verify -pubin -inkey " + Quoted(pub) + " -in " + Quoted(in) +
                    " -sigfile " + Quoted(sig) + " -pkeyopt rsa_padding_mode:pkcs1"),
              "Signature Verified Successfully");
    // Clearing the security state logs the user out again.
    EXPECT_EQ(SKF(rsa, SKF_ClearSecureState)(o.app), SAR_OK);
    EXPECT_EQ(sign(o.con, data, ULONG(digestInfo.size()), signature, &length),
              SAR_USER_NOT_LOGGED_IN);
    ECCSIGNATUREBLOB blob{};
    EXPECT_EQ(SKF(rsa, SKF_ECCSignData)(o.con, data, 32, &blob), SAR_KEYINFOTYPEERR);
    close(rsa, o);
  }
  {
    Opened o = open(sm2, "VSM2-S1");
    ULONG left = 0;
    ASSERT_EQ(SKF(sm2, SKF_VerifyPIN)(o.app, USER_TYPE, const_cast<char*>("111111"), &left),
              SAR_OK);
    const std::string digest(32, '\x21');
    BYTE* data = reinterpret_cast<BYTE*>(const_cast<char*>(digest.data()));
    ECCSIGNATUREBLOB blob{};
    EXPECT_EQ(SKF(sm2, SKF_ECCSignData)(o.con, data, 20, &blob), SAR_INDATALENERR);
    ASSERT_EQ(SKF(sm2, SKF_ECCSignData)(o.con, data, 32, &blob), SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.r), 32), std::string(32, '\0'));
    // r and s into a DER signature for openssl, which takes the input as the digest signed.
    auto integer = [](const BYTE* field) {
      std::string v(reinterpret_cast<const char*>(field) + 32, 32);
      while (v.size() > 1 && v[0] == '\0' && !(uint8_t(v[1]) & 0x80)) v.erase(0, 1);
      if (uint8_t(v[0]) & 0x80) v.insert(0, 1, '\0');
      return std::string("\x02", 1) + char(v.size()) + v;
    };
    const std::string body = integer(blob.r) + integer(blob.s);
    const std::string der = std::string("\x30", 1) + char(body.size()) + body;
    const std::string pub = machine_->scratch() + "/s1.pub.pem";
    Shell("openssl x509 -in " + Quoted(pemOf("S1", "sign")) + " -noout -pubkey -out " +
          Quoted(pub));
    EXPECT_EQ(Shell("openssl pkeyutl -verify -pubin -inkey " + Quoted(pub) + " -in " +
                    Quoted(scratchFile("s1.in", digest)) + " -sigfile " +
                    Quoted(scratchFile("s1.sig", der))),
              "Signature Verified Successfully");
    close(sm2, o);
  }
}

TEST_F(SkfStandin, RandomBytesAreFreshEachTime) {
  Library rsa(kRsaLib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R1"), &dev), SAR_OK);
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::string bytes(32, '\0');
    ASSERT_EQ(SKF(rsa, SKF_GenRandom)(dev, reinterpret_cast<BYTE*>(bytes.data()), 32), SAR_OK);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(SKF(rsa, SKF_GenRandom)(dev, nullptr, 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
}

// The delay switch holds the chosen calls back and changes nothing of what they answer.
TEST_F(SkfStandin, TheDelaySwitchHoldsTheChosenCallsBack) {
  Library rsa(kRsaLib);
  setenv("VELMORA_SKF_DELAY", "bogus;SKF_GetDevState=150", 1);
  ULONG state = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SKF(rsa, SKF_GetDevState)(const_cast<char*>("VRSA-R1"), &state), SAR_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(state, ULONG(DEV_PRESENT_STATE));
  EXPECT_EQ(devices(rsa), (std::vector<std::string>{"VRSA-R1", "VRSA-R2"}));
}

TEST_F(SkfStandin, EveryStandardNameIsThereAndTheRestAnswerNotSupported) {
  const std::set<std::string> carriedOut = {"SKF_EnumDev",
                                            "SKF_ConnectDev",
                                            "SKF_DisConnectDev",
                                            "SKF_GetDevState",
                                            "SKF_GetDevInfo",
                                            "SKF_ChangePIN",
                                            "SKF_GetPINInfo",
                                            "SKF_VerifyPIN",
                                            "SKF_UnblockPIN",
                                            "SKF_ClearSecureState",
                                            "SKF_EnumApplication",
                                            "SKF_OpenApplication",
                                            "SKF_CloseApplication",
                                            "SKF_OpenContainer",
                                            "SKF_CloseContainer",
                                            "SKF_EnumContainer",
                                            "SKF_GetContainerProperty",
                                            "SKF_ExportCertificate",
                                            "SKF_GenRandom",
                                            "SKF_RSASignData",
                                            "SKF_ECCSignData",
                                            "SKF_ExportPublicKey",
                                            "SKF_LockDev",
                                            "SKF_UnlockDev",
                                            "SKF_DevAuth",
                                            "SKF_SetSymmKey",
                                            "SKF_EncryptInit",
                                            "SKF_Encrypt",
                                            "SKF_EncryptUpdate",
                                            "SKF_EncryptFinal",
                                            "SKF_DecryptInit",
                                            "SKF_Decrypt",
                                            "SKF_DecryptUpdate",
                                            "SKF_DecryptFinal",
                                            "SKF_DigestInit",
                                            "SKF_Digest",
                                            "SKF_DigestUpdate",
                                            "SKF_DigestFinal",
                                            "SKF_CloseHandle"};
  for (const std::string& path : {kRsaLib, kSm2Lib}) {
    Library lib(path);
    int present = 0;
#define CHECK_ENTRY(name, params, args)                                      \
  {                                                                          \
    auto entry = SKF(lib, name);                                             \
    EXPECT_NE(entry, nullptr) << #name;                                      \
    if (entry) ++present;                                                    \
    if (entry && !carriedOut.count(#name)) {                                 \
      EXPECT_EQ(callWithZeros(entry), ULONG(SAR_NOTSUPPORTYETERR)) << #name; \
    }                                                                        \
  }
    VELMORA_SKF_FUNCTIONS(CHECK_ENTRY)
#undef CHECK_ENTRY
    EXPECT_EQ(present, 83);
    // The standard's name for the container kind, beyond the binding's table.
    EXPECT_NE(lib.symbol("SKF_GetContainerType"), nullptr);
  }
}

TEST_F(SkfStandin, TheJournalRecordsCallsAndInjectedFailuresHitTheChosenCall) {
  const std::string journal = machine_->scratch() + "/journal.txt";
  fs::remove(journal);
  setenv("VELMORA_SKF_JOURNAL", journal.c_str(), 1);
  // The second connection of R2 fails, every SKF_EnumContainer on R1 fails, the other calls work.
  setenv("VELMORA_SKF_FAIL", "SKF_ConnectDev@R2#2=0x0A000023;SKF_EnumContainer@R1=0x0A000001;bogus",
         1);
  Library rsa(kRsaLib);
  auto connect = SKF(rsa, SKF_ConnectDev);
  DEVHANDLE a = nullptr, b = nullptr, c = nullptr, d = nullptr;
  EXPECT_EQ(connect(const_cast<char*>("VRSA-R2"), &a), SAR_OK);
  EXPECT_EQ(connect(const_cast<char*>("VRSA-R1"), &b), SAR_OK);
  EXPECT_EQ(connect(const_cast<char*>("VRSA-R2"), &c), SAR_DEVICE_REMOVED);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(connect(const_cast<char*>("VRSA-R2"), &d), SAR_OK);
  HAPPLICATION app = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_OpenApplication)(b, const_cast<char*>("APP1"), &app), SAR_OK);
  char list[64];
  ULONG size = sizeof list;
  EXPECT_EQ(SKF(rsa, SKF_EnumContainer)(app, list, &size), SAR_FAIL);
  EXPECT_EQ(SKF(rsa, SKF_EnumContainer)(app, list, &size), SAR_FAIL);
  ULONG left = 0;
  EXPECT_EQ(SKF(rsa, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>("111111"), &left), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_CloseApplication)(app), SAR_OK);
  for (DEVHANDLE h : {a, b}) EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(h), SAR_OK);
  rsa.unload();  // d stays open

  const std::string text = TempMachine::readFile(journal);
  EXPECT_NE(text.find("vrsaskf.dll SKF_ConnectDev(szName=\"VRSA-R2\") -> 0x0A000023 handles=2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("vrsaskf.dll SKF_EnumContainer(hApplication=app#4, szContainerName=buffer, "
                      "*pulSize=64) -> 0x0A000001 handles=4"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SKF_VerifyPIN(hApplication=app#4, ulPINType=1, szPIN=<6 characters>) -> "
                      "0x00000000 handles=4"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("111111"), std::string::npos);  // a PIN never reaches the journal
  EXPECT_NE(text.find("vrsaskf.dll unload handles=1\n"), std::string::npos) << text;
}

TEST_F(SkfStandin, TwoVendorsLibrariesInOneProcessEachServeTheirOwnTokens) {
  // The SM2 vendor's names are in the global scope, the RSA vendor's library is loaded beside it:
  // each must still reach its own functions and its own state.
  Library sm2(kSm2Lib, RTLD_NOW | RTLD_GLOBAL);
  Library rsa(kRsaLib);
  EXPECT_EQ(devices(rsa), (std::vector<std::string>{"VRSA-R1", "VRSA-R2"}));
  EXPECT_EQ(devices(sm2), (std::vector<std::string>{"VSM2-S1"}));
  EXPECT_NE(SKF(rsa, SKF_EnumDev), SKF(sm2, SKF_EnumDev));
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R1"), &dev), SAR_OK);
  // A handle of one library is nothing to the other.
  DEVINFO info{};
  EXPECT_EQ(SKF(sm2, SKF_GetDevInfo)(dev, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(rsa, SKF_GetDevInfo)(dev, &info), SAR_OK);
  EXPECT_STREQ(info.Issuer, "Velmora RSA Token");
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
}

// SM4 of `in` as OpenSSL makes it, the reference for the library's session keys.
std::string sm4(bool encrypt, bool cbc, bool padding, const std::string& key, const std::string& iv,
                const std::string& in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(in.size() + 32, '\0');
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data()), encrypt),
            1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(in.data()), int(in.size())),
            1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m), 1);
  out.resize(size_t(n + m));
  return out;
}

BYTE* bytes(std::string& s) { return reinterpret_cast<BYTE*>(s.data()); }

// Answers a fresh challenge of `dev` under `key` as GM/T 0016 software does.
ULONG authenticate(const Library& lib, DEVHANDLE dev, const std::string& key) {
  std::string challenge(8, '\0');
  EXPECT_EQ(SKF(lib, SKF_GenRandom)(dev, bytes(challenge), 8), SAR_OK);
  challenge.resize(16, '\0');
  std::string answer = sm4(true, false, false, key, "", challenge);
  return SKF(lib, SKF_DevAuth)(dev, bytes(answer), ULONG(answer.size()));
}

constexpr ULONG kAuthBlocked = 0x0A000033;

TEST_F(SkfStandin, DeviceAuthenticationTakesTheDefaultKeyAndCountsWrongAnswers) {
  ScopedToken token("DA1", "0309", tokenstore::KeyType::Rsa2048);
  const std::string right = "1234567812345678", wrong = "8765432187654321";
  {
    Library rsa(kRsaLib);
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-DA1"), &dev), SAR_OK);
    EXPECT_EQ(authenticate(rsa, dev, right), SAR_OK);
    // A challenge is answered once: the same right answer again is refused, without a try.
    std::string challenge(8, '\0');
    ASSERT_EQ(SKF(rsa, SKF_GenRandom)(dev, bytes(challenge), 8), SAR_OK);
    challenge.resize(16, '\0');
    std::string answer = sm4(true, false, false, right, "", challenge);
    EXPECT_EQ(SKF(rsa, SKF_DevAuth)(dev, bytes(answer), 8), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF(rsa, SKF_DevAuth)(dev, bytes(answer), 16), SAR_OK);
    EXPECT_EQ(SKF(rsa, SKF_DevAuth)(dev, bytes(answer), 16), SAR_FAIL);
    // Wrong answers spend tries; the right one restores them all.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(authenticate(rsa, dev, wrong), SAR_FAIL) << i;
    EXPECT_EQ(authenticate(rsa, dev, right), SAR_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(authenticate(rsa, dev, wrong), SAR_FAIL) << i;
    EXPECT_EQ(authenticate(rsa, dev, wrong), kAuthBlocked);
    EXPECT_EQ(authenticate(rsa, dev, right), kAuthBlocked);
    EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
  }
  // The device keeps its count beyond the library's lifetime.
  Library rsa(kRsaLib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-DA1"), &dev), SAR_OK);
  EXPECT_EQ(authenticate(rsa, dev, right), kAuthBlocked);
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
}

TEST_F(SkfStandin, ALockedDeviceMakesAnotherConnectionsLockWaitUntilItsTimeout) {
  Library rsa(kRsaLib);
  DEVHANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R1"), &a), SAR_OK);
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R1"), &b), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_LockDev)(a, 0), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_LockDev)(a, 0), SAR_OK);  // held already
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SKF(rsa, SKF_LockDev)(b, 200), SAR_TIMEOUTERR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // A waiting lock gets the device once the holder lets go; the holder's calls are not held up.
  auto waiting = std::async(std::launch::async, [&] { return SKF(rsa, SKF_LockDev)(b, 60000); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  DEVINFO info{};
  EXPECT_EQ(SKF(rsa, SKF_GetDevInfo)(a, &info), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_UnlockDev)(a), SAR_OK);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_LockDev)(a, 0), SAR_TIMEOUTERR);
  // Disconnecting lets the lock go.
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(b), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_LockDev)(a, 0), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_UnlockDev)(a), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(a), SAR_OK);
}

TEST_F(SkfStandin, SessionKeysEncryptAndDecryptAsSm4InBothModesAndPaddings) {
  Library rsa(kRsaLib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_ConnectDev)(const_cast<char*>("VRSA-R1"), &dev), SAR_OK);
  std::string key = "0123456789abcdef", iv = "fedcba9876543210";
  const std::string plain = "forty-one bytes of plain text, unaligned.";
  struct Case {
    ULONG algorithm;
    ULONG padding;
    size_t length;
  };
  for (const Case& c :
       {Case{SGD_SM4_ECB, 1, 41}, Case{SGD_SM4_CBC, 1, 41}, Case{SGD_SM4_ECB, 0, 32},
        Case{SGD_SM4_CBC, 0, 32}, Case{SGD_SM4_CBC, 1, 32}, Case{SGD_SM4_ECB, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.algorithm) + " padding " + std::to_string(c.padding) + " " +
                 std::to_string(c.length));
    const bool cbc = c.algorithm == SGD_SM4_CBC;
    std::string in = plain.substr(0, c.length);
    const std::string expected = sm4(true, cbc, c.padding == 1, key, iv, in);
    HANDLE h = nullptr;
    ASSERT_EQ(SKF(rsa, SKF_SetSymmKey)(dev, bytes(key), c.algorithm, &h), SAR_OK);
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, iv.data(), 16);
    param.IVLen = 16;
    param.PaddingType = c.padding;
    // In one step, after a length query and a short buffer.
    ASSERT_EQ(SKF(rsa, SKF_EncryptInit)(h, param), SAR_OK);
    ULONG length = 0;
    ASSERT_EQ(SKF(rsa, SKF_Encrypt)(h, bytes(in), ULONG(in.size()), nullptr, &length), SAR_OK);
    EXPECT_EQ(length, expected.size());
    std::string out(length + 16, '\0');
    ULONG small = length ? length - 1 : 0;
    if (length) {
      EXPECT_EQ(SKF(rsa, SKF_Encrypt)(h, bytes(in), ULONG(in.size()), bytes(out), &small),
                SAR_BUFFER_TOO_SMALL);
    }
    length = ULONG(out.size());
    ASSERT_EQ(SKF(rsa, SKF_Encrypt)(h, bytes(in), ULONG(in.size()), bytes(out), &length), SAR_OK);
    EXPECT_EQ(Hex(out.substr(0, length)), Hex(expected));
    EXPECT_EQ(SKF(rsa, SKF_Encrypt)(h, bytes(in), ULONG(in.size()), bytes(out), &length),
              SAR_NOTINITIALIZEERR);  // the operation ended
    // In parts: what the parts give makes the same cipher text.
    ASSERT_EQ(SKF(rsa, SKF_EncryptInit)(h, param), SAR_OK);
    std::string parts;
    for (size_t at = 0; at < in.size(); at += 7) {
      std::string piece = in.substr(at, 7);
      length = ULONG(out.size());
      ASSERT_EQ(
          SKF(rsa, SKF_EncryptUpdate)(h, bytes(piece), ULONG(piece.size()), bytes(out), &length),
          SAR_OK);
      parts += out.substr(0, length);
    }
    length = ULONG(out.size());
    ASSERT_EQ(SKF(rsa, SKF_EncryptFinal)(h, bytes(out), &length), SAR_OK);
    parts += out.substr(0, length);
    EXPECT_EQ(Hex(parts), Hex(expected));
    // And back, in one step and in parts.
    std::string cipher = expected;
    ASSERT_EQ(SKF(rsa, SKF_DecryptInit)(h, param), SAR_OK);
    length = ULONG(out.size());
    ASSERT_EQ(SKF(rsa, SKF_Decrypt)(h, bytes(cipher), ULONG(cipher.size()), bytes(out), &length),
              SAR_OK);
    EXPECT_EQ(out.substr(0, length), in);
    ASSERT_EQ(SKF(rsa, SKF_DecryptInit)(h, param), SAR_OK);
    std::string back;
    for (size_t at = 0; at < cipher.size(); at += 16) {
      std::string piece = cipher.substr(at, 16);
      length = ULONG(out.size());
      ASSERT_EQ(SKF(rsa, SKF_DecryptUpdate)(h, bytes(piece), 16, bytes(out), &length), SAR_OK);
      back += out.substr(0, length);
    }
    length = ULONG(out.size());
    ASSERT_EQ(SKF(rsa, SKF_DecryptFinal)(h, bytes(out), &length), SAR_OK);
    back += out.substr(0, length);
    EXPECT_EQ(back, in);
    EXPECT_EQ(SKF(rsa, SKF_CloseHandle)(h), SAR_OK);
    EXPECT_EQ(SKF(rsa, SKF_EncryptInit)(h, param), SAR_INVALIDHANDLEERR);
  }
  // What the padding rule refuses, and algorithms the library does not carry out.
  HANDLE h = nullptr;
  ASSERT_EQ(SKF(rsa, SKF_SetSymmKey)(dev, bytes(key), SGD_SM4_ECB, &h), SAR_OK);
  BLOCKCIPHERPARAM param{};
  ASSERT_EQ(SKF(rsa, SKF_EncryptInit)(h, param), SAR_OK);
  std::string odd(20, 'x'), out(64, '\0');
  ULONG length = ULONG(out.size());
  EXPECT_EQ(SKF(rsa, SKF_Encrypt)(h, bytes(odd), 20, bytes(out), &length), SAR_INDATALENERR);
  param.PaddingType = 1;
  ASSERT_EQ(SKF(rsa, SKF_DecryptInit)(h, param), SAR_OK);
  std::string garbage = sm4(true, false, false, key, "", std::string(16, 'x'));  // no padding
  EXPECT_EQ(SKF(rsa, SKF_Decrypt)(h, bytes(garbage), 16, bytes(out), &length), SAR_DECRYPTPADERR);
  param.PaddingType = 7;
  EXPECT_EQ(SKF(rsa, SKF_EncryptInit)(h, param), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF(rsa, SKF_CloseHandle)(h), SAR_OK);
  EXPECT_EQ(SKF(rsa, SKF_SetSymmKey)(dev, bytes(key), SGD_SM1_ECB, &h), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF(rsa, SKF_CloseHandle)(dev), SAR_INVALIDHANDLEERR);  // not a key
  EXPECT_EQ(SKF(rsa, SKF_DisConnectDev)(dev), SAR_OK);
}

TEST_F(SkfStandin, DigestsAreTheNamedAlgorithmsInOneStepOrInParts) {
  Library sm2(kSm2Lib);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF(sm2, SKF_ConnectDev)(const_cast<char*>("VSM2-S1"), &dev), SAR_OK);
  std::string message = "the message to digest";
  for (auto [algorithm, md] :
       {std::pair{ULONG(SGD_SM3), EVP_sm3()}, std::pair{ULONG(SGD_SHA1), EVP_sha1()},
        std::pair{ULONG(SGD_SHA256), EVP_sha256()}}) {
    SCOPED_TRACE(algorithm);
    unsigned char reference[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    ASSERT_EQ(EVP_Digest(message.data(), message.size(), reference, &size, md, nullptr), 1);
    const std::string expected(reinterpret_cast<char*>(reference), size);
    HANDLE h = nullptr;
    ASSERT_EQ(SKF(sm2, SKF_DigestInit)(dev, algorithm, nullptr, nullptr, 0, &h), SAR_OK);
    ULONG length = 0;
    ASSERT_EQ(SKF(sm2, SKF_Digest)(h, bytes(message), ULONG(message.size()), nullptr, &length),
              SAR_OK);
    EXPECT_EQ(length, size);
    std::string out(64, '\0');
    length = 64;
    ASSERT_EQ(SKF(sm2, SKF_Digest)(h, bytes(message), ULONG(message.size()), bytes(out), &length),
              SAR_OK);
    EXPECT_EQ(Hex(out.substr(0, length)), Hex(expected));
    EXPECT_EQ(SKF(sm2, SKF_DigestUpdate)(h, bytes(message), 1), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(SKF(sm2, SKF_CloseHandle)(h), SAR_OK);
    ASSERT_EQ(SKF(sm2, SKF_DigestInit)(dev, algorithm, nullptr, nullptr, 0, &h), SAR_OK);
    std::string head = message.substr(0, 5), rest = message.substr(5);
    ASSERT_EQ(SKF(sm2, SKF_DigestUpdate)(h, bytes(head), ULONG(head.size())), SAR_OK);
    ASSERT_EQ(SKF(sm2, SKF_DigestUpdate)(h, bytes(rest), ULONG(rest.size())), SAR_OK);
    length = 64;
    ASSERT_EQ(SKF(sm2, SKF_DigestFinal)(h, bytes(out), &length), SAR_OK);
    EXPECT_EQ(Hex(out.substr(0, length)), Hex(expected));
    EXPECT_EQ(SKF(sm2, SKF_CloseHandle)(h), SAR_OK);
  }
  // With a signer's key and ID, SM3 folds the signer's Z value in first (the outside-software
  // test has openssl verify a signature made over it); a key of another size is refused.
  HAPPLICATION app = nullptr;
  HCONTAINER con = nullptr;
  ASSERT_EQ(SKF(sm2, SKF_OpenApplication)(dev, const_cast<char*>("APP1"), &app), SAR_OK);
  ASSERT_EQ(SKF(sm2, SKF_OpenContainer)(app, const_cast<char*>("CONTAINER1"), &con), SAR_OK);
  ECCPUBLICKEYBLOB key{};
  ULONG blobLength = sizeof key;
  ASSERT_EQ(SKF(sm2, SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&key), &blobLength),
            SAR_OK);
  std::string id = "1234567812345678", withZ(32, '\0'), plain(32, '\0');
  HANDLE h = nullptr;
  ASSERT_EQ(SKF(sm2, SKF_DigestInit)(dev, SGD_SM3, &key, bytes(id), 16, &h), SAR_OK);
  ULONG length = 32;
  ASSERT_EQ(SKF(sm2, SKF_Digest)(h, bytes(message), ULONG(message.size()), bytes(withZ), &length),
            SAR_OK);
  EXPECT_EQ(SKF(sm2, SKF_CloseHandle)(h), SAR_OK);
  ASSERT_EQ(SKF(sm2, SKF_DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &h), SAR_OK);
  ASSERT_EQ(SKF(sm2, SKF_Digest)(h, bytes(message), ULONG(message.size()), bytes(plain), &length),
            SAR_OK);
  EXPECT_NE(withZ, plain);
  key.BitLen = 512;
  EXPECT_EQ(SKF(sm2, SKF_DigestInit)(dev, SGD_SM3, &key, bytes(id), 16, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF(sm2, SKF_DigestInit)(dev, 0x80, nullptr, nullptr, 0, &h), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF(sm2, SKF_DisConnectDev)(dev), SAR_OK);
}

TEST_F(SkfStandin, DisconnectingEndsEverythingOpenedOnTheDeviceAndHandlesAreNeverReused) {
  Library sm2(kSm2Lib);
  Opened o = open(sm2, "VSM2-S1");
  ULONG left = 0;
  ASSERT_EQ(SKF(sm2, SKF_VerifyPIN)(o.app, USER_TYPE, const_cast<char*>("111111"), &left), SAR_OK);
  std::string key(16, 'k');
  HANDLE symm = nullptr, hash = nullptr;
  ASSERT_EQ(SKF(sm2, SKF_SetSymmKey)(o.dev, bytes(key), SGD_SM4_ECB, &symm), SAR_OK);
  ASSERT_EQ(SKF(sm2, SKF_DigestInit)(o.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
  BYTE digest[32] = {1};
  ECCSIGNATUREBLOB signature{};
  ASSERT_EQ(SKF(sm2, SKF_ECCSignData)(o.con, digest, 32, &signature), SAR_OK);
  // A second connection to the same token is left as it is.
  Opened other = open(sm2, "VSM2-S1");
  ASSERT_EQ(SKF(sm2, SKF_DisConnectDev)(o.dev), SAR_OK);
  BLOCKCIPHERPARAM param{};
  ULONG kind = 0;
  EXPECT_EQ(SKF(sm2, SKF_ECCSignData)(o.con, digest, 32, &signature), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_GetContainerProperty)(o.con, &kind), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_ClearSecureState)(o.app), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_EncryptInit)(symm, param), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_DigestUpdate)(hash, digest, 1), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_GetContainerProperty)(other.con, &kind), SAR_OK);
  // The other connection's container has no PIN verified on its application.
  EXPECT_EQ(SKF(sm2, SKF_ECCSignData)(other.con, digest, 32, &signature), SAR_USER_NOT_LOGGED_IN);
  // New objects never take a stale handle's place.
  std::set<const void*> stale = {o.dev, o.app, o.con, symm, hash};
  for (int i = 0; i < 8; ++i) {
    Opened again = open(sm2, "VSM2-S1");
    for (const void* h : {again.dev, again.app, again.con}) EXPECT_EQ(stale.count(h), 0u);
    close(sm2, again);
  }
  EXPECT_EQ(SKF(sm2, SKF_ECCSignData)(o.con, digest, 32, &signature), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(sm2, SKF_DisConnectDev)(o.dev), SAR_INVALIDHANDLEERR);
  close(sm2, other);
}

}  // namespace
