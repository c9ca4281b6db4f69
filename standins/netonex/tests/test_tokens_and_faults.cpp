// The token interface, the debug and quiet flags, and the fault switch that tests of the
// control's callers use.
#include "control_fixture.h"

namespace netonex::test {
namespace {

using Tokens = TokenTest;
using Faults = TokenTest;

TEST_F(Tokens, TheFirstPluggedInTokenIsDescribed) {
  ComPtr<INetonexSkf> skf;
  ASSERT_EQ(main()->Skf(skf.put()), S_OK);
  ComPtr<INetonexToken> token;
  ASSERT_EQ(skf->FirstToken(token.put()), S_OK);
  ASSERT_TRUE(token);
  EXPECT_EQ(text(token, &INetonexToken::Name), "Label NX-RSA");
  EXPECT_EQ(text(token, &INetonexToken::Manufacturer), "Maker of NX-RSA");
  EXPECT_EQ(text(token, &INetonexToken::SerialNumber), kRsaSerial);
  EXPECT_EQ(text(token, &INetonexToken::HWVersion), "2.1");
  EXPECT_EQ(text(token, &INetonexToken::FirmwareVersion), "3.4");
  EXPECT_EQ(text(token, &INetonexToken::ProviderModuleName), "VelmoraSoftToken.dll");

  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error)) << error;
  ASSERT_EQ(skf->FirstToken(token.put()), S_OK);
  ASSERT_TRUE(token);
  EXPECT_EQ(text(token, &INetonexToken::SerialNumber), kSm2Serial);
  ASSERT_TRUE(tokenstore::unplug(kSm2Serial, &error)) << error;
  ASSERT_EQ(skf->FirstToken(token.put()), S_OK);
  EXPECT_FALSE(token);
  EXPECT_EQ(code(skf), kErrNoToken);
  EXPECT_FALSE(errorText(skf).empty());
}

// The control's message boxes and traces go to standard error (the library has its own copy of
// the platform layer, so they are seen there and not in this program's record of boxes).
TEST_F(Tokens, CertificatesStartWithTheCollectionsFlagsAndOnlyAQuietControlStaysSilent) {
  for (int32_t quiet : {1, 0}) {
    SCOPED_TRACE(quiet);
    ::testing::internal::CaptureStderr();
    auto coll = collection();
    ASSERT_EQ(coll->put_Quiet(quiet), S_OK);
    ASSERT_EQ(coll->put_Debug(1), S_OK);
    ComPtr<INetonexCertificate> cert;
    ASSERT_EQ(coll->GetAt(0, cert.put()), S_OK);
    ASSERT_TRUE(cert);
    int32_t debug = -1, certQuiet = -1;
    ASSERT_EQ(cert->get_Debug(&debug), S_OK);
    ASSERT_EQ(cert->get_Quiet(&certQuiet), S_OK);
    EXPECT_EQ(debug, 1);
    EXPECT_EQ(certQuiet, quiet);
    int32_t r = -1;
    ASSERT_EQ(cert->Pkcs1Verify(Variant::fromAnsi("AAAA").get(), Variant::fromAnsi("").get(), &r),
              S_OK);
    EXPECT_NE(r, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[message box] NetONEX: the signature does not verify") != std::string::npos,
              quiet == 0)
        << err;
    EXPECT_NE(err.find("NetONEX: INetonexCertificate#35 Pkcs1Verify"), std::string::npos) << err;
  }
}

TEST_F(Faults, EachKindOfFaultStandsAtItsPosition) {
  const std::string data = "data";
  auto sign = [&](ComPtr<INetonexCertificate>& cert, Bstr* out) {
    return cert->Pkcs1Sign(Variant::fromAnsi(data).get(), out->out());
  };
  {
    setFaults("; a comment\nINetonexCertificate#26 hresult 0x80004005\n");
    auto cert = signing(kRsaSerial);
    Bstr out;
    EXPECT_EQ(sign(cert, &out), E_FAIL);
  }
  {
    setFaults("INetonexCertificate#26 error 0 成功\n");
    auto cert = signing(kRsaSerial);
    Bstr out = Bstr::fromAnsi("before");
    EXPECT_EQ(sign(cert, &out), S_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(code(cert), 0);
    EXPECT_EQ(errorText(cert), "成功");
  }
  {
    setFaults("INetonexCertificate#51 hresult 0x8000FFFF\nINetonexCollection#14 null\n");
    auto cert = signing(kRsaSerial);
    int32_t c = 0;
    EXPECT_EQ(cert->LastErrorCode(&c), E_UNEXPECTED);
    ASSERT_TRUE(tokendialogs::queueAnswer(text(cert, &INetonexCertificate::ThumbprintSHA1)));
    auto coll = collection();
    ComPtr<INetonexCertificate> chosen;
    EXPECT_EQ(coll->SelectCertificateDialog(chosen.put()), S_OK);
    EXPECT_FALSE(chosen);
    // The dialog never came up: its answer is still queued.
    EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);
    platform::dialog::clearQueue();
  }
  {
    setFaults("INetonexCipher#12 error 777 the disk is full\nINetonexMain#17 null\n");
    auto m = main();
    ComPtr<INetonexSkf> skf;
    EXPECT_EQ(m->Skf(skf.put()), S_OK);
    EXPECT_FALSE(skf);
    ComPtr<INetonexCipher> cipher;
    ASSERT_EQ(m->Cipher(cipher.put()), S_OK);
    int32_t r = 0;
    ASSERT_EQ(cipher->EncryptFile(Bstr::fromAnsi("a").get(), Bstr::fromAnsi("b").get(), &r), S_OK);
    EXPECT_EQ(r, 777);
    EXPECT_EQ(code(cipher), 777);
    EXPECT_EQ(errorText(cipher), "the disk is full");
  }
  {
    // A put that is faulted to null stores nothing: every certificate is loaded.
    setFaults("INetonexCollection#6 null\n");
    auto coll = collection();
    ASSERT_EQ(coll->put_Selection(33), S_OK);
    int32_t count = 0;
    ASSERT_EQ(coll->Load(&count), S_OK);
    EXPECT_EQ(count, 4);
  }
  setFaults("");
  auto cert = signing(kRsaSerial);
  Bstr out;
  EXPECT_EQ(sign(cert, &out), S_OK);
  EXPECT_FALSE(out.empty());
}

}  // namespace
}  // namespace netonex::test
