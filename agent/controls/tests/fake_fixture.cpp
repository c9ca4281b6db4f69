#include "fake_fixture.h"

#include "platform/com/library.h"
#include "platform/com/runtime.h"
#include "platform/registry.h"

namespace reg = platform::reg;

namespace fake {

namespace {

const char* const kAllClasses[] = {kCertCollection, kPkcs7Verify, kBase64,    kHash,      kSymCrypt,
                                   kFile,           kGenreq,      kCspEnroll, kLabelPrint};

std::string classKey(const char* clsid) { return std::string("CLSID\\") + clsid; }

}  // namespace

State& control() {
  // Held open for the whole program: the activation's own load and unload of the library then
  // never drop its state between operations.
  static platform::com::Library library;
  static State* state = [] {
    std::string error;
    if (!library.open(FAKE_CONTROL_DLL, &error)) return static_cast<State*>(nullptr);
    auto fn = reinterpret_cast<StateFn>(library.symbol(kStateExport));
    return fn ? fn() : nullptr;
  }();
  if (!state) {
    ADD_FAILURE() << "the fake control library cannot be loaded";
    std::abort();
  }
  return *state;
}

void FakeControlTest::SetUp() {
  for (const char* clsid : kAllClasses)
    ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, classKey(clsid) + "\\InprocServer32", "",
                               FAKE_CONTROL_DLL),
              0);
  ASSERT_EQ(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED),
            platform::com::S_OK);
  control().clear();
}

void FakeControlTest::TearDown() {
  EXPECT_EQ(control().live, 0) << "an operation left control objects alive";
  // Each test starts with the fake unloaded, whatever the default unload delay keeps.
  platform::com::CoFreeUnusedLibrariesEx(0);
  platform::com::CoUninitialize();
}

void FakeControlTest::unregister(const char* clsid) {
  ASSERT_EQ(reg::deleteTree(reg::Root::ClassesRoot, classKey(clsid)), 0);
}

Calls FakeControlTest::callsFrom(const std::string& prefix) const {
  const Calls& all = calls();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].compare(0, prefix.size(), prefix) == 0) return Calls(all.begin() + i, all.end());
  return Calls();
}

}  // namespace fake
