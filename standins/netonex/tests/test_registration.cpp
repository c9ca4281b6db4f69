// The control's classes as a caller finds them: registration, activation and unregistration.
#include "control_fixture.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace netonex::test {
namespace {

namespace reg = platform::reg;

using Registration = ControlTest;

TEST_F(Registration, ProgIdsResolveToTheControlsClassesAndOnlyTwoAreCreatable) {
  const struct {
    const char* progId;
    CLSID clsid;
    IID iid;
    bool creatable;
  } classes[] = {
      {kProgIdCollection, CLSID_CertificateCollectionX, INetonexCollection::kIid, true},
      {kProgIdCertificate, CLSID_CertificateX, INetonexCertificate::kIid, false},
      {kProgIdMain, CLSID_MainX, INetonexMain::kIid, true},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.progId);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    std::string server;
    EXPECT_TRUE(reg::readString(reg::Root::ClassesRoot,
                                "CLSID\\" + guidToString(clsid) + "\\InprocServer32", "", &server));
    EXPECT_EQ(platform::paths::toNative(server), NETONEX_DLL);
    ComPtr<IUnknown> object;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, c.iid, object.putVoid());
    EXPECT_EQ(SUCCEEDED(hr), c.creatable) << std::hex << hr;
    // The wrong interface is refused by every class that makes objects.
    if (c.creatable) {
      ComPtr<IUnknown> other;
      EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, INetonexCipher::kIid, other.putVoid()),
                E_NOINTERFACE);
    }
  }
}

TEST_F(Registration, TheMainObjectHandsOutEachInterface) {
  auto m = main();
  ASSERT_TRUE(m);
  ComPtr<INetonexConvert> convert;
  ComPtr<INetonexCollection> coll;
  ComPtr<INetonexSkf> skf;
  ComPtr<INetonexPkcs7Verifier> verifier;
  ComPtr<INetonexCipher> cipher;
  EXPECT_EQ(m->Convert(convert.put()), S_OK);
  EXPECT_EQ(m->Collection(coll.put()), S_OK);
  EXPECT_EQ(m->Skf(skf.put()), S_OK);
  EXPECT_EQ(m->Pkcs7Verifier(verifier.put()), S_OK);
  EXPECT_EQ(m->Cipher(cipher.put()), S_OK);
  ComPtr<INetonexCipher> asked;
  EXPECT_EQ(cipher.as(&asked), S_OK);
  EXPECT_TRUE(convert && coll && skf && verifier && cipher);
  // A place no caller uses answers as not implemented, and later places keep theirs.
  EXPECT_EQ(m->Reserved2(), E_NOTIMPL);
}

TEST_F(Registration, UnregisteringRemovesEveryKeyAndCreationFails) {
  ASSERT_EQ(regsvr32("/s /u"), 0);
  for (const char* progId : {kProgIdCollection, kProgIdCertificate, kProgIdMain}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING) << progId;
    EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, progId)) << progId;
  }
  ComPtr<INetonexMain> m;
  EXPECT_EQ(CoCreateInstance(CLSID_MainX, nullptr, CLSCTX_ALL, INetonexMain::kIid, m.putVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, TheLibraryUnloadsOnceItsObjectsAreReleased) {
  {
    auto m = main();
    ComPtr<INetonexCollection> coll;
    ASSERT_EQ(m->Collection(coll.put()), S_OK);
    CoFreeUnusedLibrariesEx(0);
    EXPECT_EQ(loadedLibraryCount(), 1u);
  }
  CoFreeUnusedLibrariesEx(0);
  EXPECT_EQ(loadedLibraryCount(), 0u);
}

}  // namespace
}  // namespace netonex::test
