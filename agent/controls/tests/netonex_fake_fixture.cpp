#include "netonex_fake_fixture.h"

#include "platform/com/library.h"
#include "platform/com/runtime.h"
#include "platform/registry.h"

namespace reg = platform::reg;

namespace netonex_fake {

fake::State& control() {
  // Held open for the whole program: the activation's own load and unload of the library then
  // never drop its state between operations.
  static platform::com::Library library;
  static fake::State* state = [] {
    std::string error;
    if (!library.open(NETONEX_FAKE_DLL, &error)) return static_cast<fake::State*>(nullptr);
    auto fn = reinterpret_cast<fake::StateFn>(library.symbol(fake::kStateExport));
    return fn ? fn() : nullptr;
  }();
  if (!state) {
    ADD_FAILURE() << "the fake NetONEX control library cannot be loaded";
    std::abort();
  }
  return *state;
}

void NetonexFakeTest::SetUp() {
  RegisterAll();
  ASSERT_EQ(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED),
            platform::com::S_OK);
  control().clear();
}

void NetonexFakeTest::TearDown() {
  EXPECT_EQ(control().live, 0) << "an operation left control objects alive";
  platform::com::CoFreeUnusedLibrariesEx(0);
  platform::com::CoUninitialize();
}

void NetonexFakeTest::RegisterAll() {
  const struct {
    const char* progId;
    const char* clsid;
  } classes[] = {{kCollectionProgId, kCollectionClsid},
                 {kCertificateProgId, kCertificateClsid},
                 {kMainProgId, kMainClsid}};
  for (const auto& c : classes) {
    ASSERT_EQ(
        reg::writeString(reg::Root::ClassesRoot, std::string(c.progId) + "\\CLSID", "", c.clsid),
        0);
    ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot,
                               std::string("CLSID\\") + c.clsid + "\\InprocServer32", "",
                               NETONEX_FAKE_DLL),
              0);
  }
}

void NetonexFakeTest::Unregister(const char* progId) {
  ASSERT_EQ(reg::deleteTree(reg::Root::ClassesRoot, progId), 0);
}

void NetonexFakeTest::BreakServer(const char* clsid) {
  ASSERT_EQ(
      reg::writeString(reg::Root::ClassesRoot, std::string("CLSID\\") + clsid + "\\InprocServer32",
                       "", machine_.scratch() + "/gone/NetONEX.dll"),
      0);
}

std::unique_ptr<CNetOneX> NetonexFakeTest::Adapter(const std::string& system) {
  const std::string cfg =
      machine_.writeFile(machine_.scratch() + "/config/cfg.ini", "[SYSTEM]\r\n" + system);
  return std::make_unique<CNetOneX>(
      [this](long* error) {
        ++repairs_;
        control().calls.push_back("repair");
        *error = repairFixes_ ? 0 : 2;
        if (repairFixes_) RegisterAll();
        return repairFixes_;
      },
      cfg);
}

Calls NetonexFakeTest::callsFrom(const std::string& prefix) const {
  const Calls& all = calls();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].compare(0, prefix.size(), prefix) == 0) return Calls(all.begin() + i, all.end());
  return Calls();
}

}  // namespace netonex_fake
