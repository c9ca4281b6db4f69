#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
                                            "SKF_ExportPublicKey"};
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

}  // namespace
