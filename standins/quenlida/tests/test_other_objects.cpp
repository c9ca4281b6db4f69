#include "control_fixture.h"
#include "platform/dialog/dialog.h"

namespace quenlida::test {

namespace {
class Objects : public ControlTest {};
}  // namespace

TEST_F(Objects, FileDialogAnswersTheQueuedChoices) {
  auto file = make<IFileX>(CLSID_FileX);
  ASSERT_TRUE(platform::dialog::queuePath("C:\\Users\\me\\签名.pdf"));
  ASSERT_TRUE(platform::dialog::queueCancel());
  Bstr path;
  EXPECT_EQ(file->OpenFileDialog(Bstr::fromAnsi("Pick").get(), Bstr::fromAnsi("PDF").get(),
                                 Bstr::fromAnsi("*.pdf").get(), path.out()),
            S_OK);
  EXPECT_EQ(path.toAnsi(), "C:\\Users\\me\\签名.pdf");
  EXPECT_EQ(file->OpenFileDialog(nullptr, nullptr, nullptr, path.out()), S_OK);
  EXPECT_TRUE(path.empty());  // cancelled
  EXPECT_EQ(code(file), 0);
  EXPECT_EQ(file->OpenFileDialog(nullptr, nullptr, nullptr, path.out()), S_OK);
  EXPECT_TRUE(path.empty());  // nothing queued counts as cancelled
}

// The classes whose operations this control does not serve yet answer with its error and with
// results that no caller can take for success.
TEST_F(Objects, UnservedClassesAnswerFailureNeverSuccess) {
  // With no token plugged in the collection is empty, and asking for a certificate fails.
  auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
  int32_t count = -1;
  EXPECT_EQ(collection->Load(&count), S_OK);
  EXPECT_EQ(count, 0);
  ICertObjectX* cert = reinterpret_cast<ICertObjectX*>(1);
  EXPECT_EQ(collection->GetAt(0, &cert), S_OK);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(code(collection), kErrNoCertificate);

  auto verifier = make<IPkcs7VerifyX>(CLSID_Pkcs7VerifyX);
  int32_t valid = 0;
  EXPECT_EQ(verifier->Verify(&valid), S_OK);
  EXPECT_NE(valid, 0);
  VARIANT_BOOL loaded = platform::com::VARIANT_TRUE;
  EXPECT_EQ(verifier->LoadSignedData(Variant::fromAnsi("x").get(), &loaded), S_OK);
  EXPECT_EQ(loaded, platform::com::VARIANT_FALSE);

  auto device = make<Igenreq>(CLSID_genreq);
  int32_t r = 1;
  EXPECT_EQ(device->VerifyUserPin(Bstr::fromAnsi("SN").get(), Bstr::fromAnsi("1234").get(), &r),
            S_OK);
  EXPECT_NE(r, 1);
  EXPECT_EQ(code(device), kErrTokenAbsent);
  EXPECT_EQ(device->GetDeviceCount(&r), S_OK);
  EXPECT_EQ(r, 0);

  auto enroll = make<ICSPEnrollX>(CLSID_CSPEnrollX);
  EXPECT_EQ(enroll->GenerateKeyPair(1, 2048, &r), S_OK);
  EXPECT_NE(r, 0);
  EXPECT_EQ(r, code(enroll));
  EXPECT_NE(code(enroll), 0);
  EXPECT_EQ(enroll->Reserved4(), platform::com::E_NOTIMPL);
}

}  // namespace quenlida::test
