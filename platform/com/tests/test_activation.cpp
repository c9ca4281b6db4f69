#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/library.h"
#include "platform/com/runtime.h"
#include "platform/com/server.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "test_server.h"

using namespace platform::com;
namespace reg = platform::reg;
namespace fs = std::filesystem;

namespace {

// Calls one of the test library's registration exports, as regsvr32 would.
HRESULT callExport(const std::string& path, const char* name) {
  Library library;
  std::string error;
  if (!library.open(path, &error)) return kModuleNotFound;
  auto fn = reinterpret_cast<DllRegisterServerFn>(library.symbol(name));
  return fn ? fn() : CO_E_ERRORINDLL;
}

std::string inprocKey() {
  return "CLSID\\" + guidToString(comtest::CLSID_Counter) + "\\InprocServer32";
}

class Activation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  HRESULT create(ComPtr<comtest::ICounter>* out) {
    return CoCreateInstance(comtest::CLSID_Counter, nullptr, CLSCTX_ALL, comtest::ICounter::kIid,
                            out->putVoid());
  }
  platform::testing::TempMachine machine_;
};

}  // namespace

TEST_F(Activation, RegisteredClassIsCreatedAndCalledThroughItsInterface) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  std::string path;
  ASSERT_TRUE(
      reg::readString(reg::Root::LocalMachine, "SOFTWARE\\Classes\\" + inprocKey(), "", &path));
  EXPECT_EQ(fs::canonical(path), fs::canonical(TEST_SERVER));

  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(create(&counter), S_OK);
  int32_t total = 0;
  EXPECT_EQ(counter->Add(2, &total), S_OK);
  EXPECT_EQ(counter->Add(3, &total), S_OK);
  EXPECT_EQ(total, 5);
  Bstr echoed;
  EXPECT_EQ(counter->Echo(Bstr::fromAnsi("密钥").get(), echoed.out()), S_OK);
  EXPECT_EQ(echoed.toAnsi(), "echo:密钥");
  EXPECT_EQ(counter->Fail(), E_FAIL);
}

TEST_F(Activation, MethodsSitAtTheirPositionAfterIDispatchsSeven) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(create(&counter), S_OK);
  // Position 1 is vtable slot 7: QueryInterface, AddRef, Release, GetTypeInfoCount, GetTypeInfo,
  // GetIDsOfNames and Invoke come first.
  void** vtable = *reinterpret_cast<void***>(counter.get());
  using AddFn = HRESULT (*)(comtest::ICounter*, int32_t, int32_t*);
  using FailFn = HRESULT (*)(comtest::ICounter*);
  int32_t total = 0;
  EXPECT_EQ(reinterpret_cast<AddFn>(vtable[7])(counter.get(), 41, &total), S_OK);
  EXPECT_EQ(total, 41);
  EXPECT_EQ(reinterpret_cast<FailFn>(vtable[9])(counter.get()), E_FAIL);
}

TEST_F(Activation, QueryInterfaceAnswersOnlyItsInterfaces) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(create(&counter), S_OK);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(counter.as(&dispatch), S_OK);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ComPtr<comtest::ICounter> none;
  EXPECT_EQ(CoCreateInstance(comtest::CLSID_Counter, nullptr, CLSCTX_ALL, IID_IClassFactory,
                             none.putVoid()),
            E_NOINTERFACE);
  EXPECT_FALSE(none);
}

TEST_F(Activation, ProgIdLeadsToTheClsid) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(comtest::kCounterProgId, &clsid), CO_E_CLASSSTRING);
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  ASSERT_EQ(CLSIDFromProgID("velmoratest.counter", &clsid), S_OK);  // keys ignore letter case
  EXPECT_EQ(clsid, comtest::CLSID_Counter);
  EXPECT_EQ(CLSIDFromProgID("", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Activation, UnregisteredClassIsNotFoundWithoutRestart) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  {
    ComPtr<comtest::ICounter> counter;
    ASSERT_EQ(create(&counter), S_OK);
  }
  ASSERT_EQ(callExport(TEST_SERVER, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(
      reg::keyExists(reg::Root::ClassesRoot, "CLSID\\" + guidToString(comtest::CLSID_Counter)));
  EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, comtest::kCounterProgId));
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(create(&counter), REGDB_E_CLASSNOTREG);
  // Unregistering twice is no failure.
  EXPECT_EQ(callExport(TEST_SERVER, "DllUnregisterServer"), S_OK);
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  EXPECT_EQ(create(&counter), S_OK);
}

TEST_F(Activation, WindowsPathOfTheLibraryIsMappedIntoTheMachine) {
  const fs::path dir = fs::path(machine_.root()) / "drive_c/Program Files/Velmora Test";
  fs::create_directories(dir);
  fs::copy_file(TEST_SERVER, dir / "Counter.dll");
  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, inprocKey(), "",
                             "c:\\program files\\velmora test\\COUNTER.DLL"),
            0);
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(create(&counter), S_OK);
  counter.reset();

  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Root::ClassesRoot, inprocKey(), &key), 0);
  ASSERT_EQ(
      reg::setValue(key, "", reg::Value::expandSz("%ProgramFiles%\\Velmora Test\\Counter.dll")), 0);
  EXPECT_EQ(create(&counter), S_OK);
}

TEST_F(Activation, FailuresOfTheRoadHaveTheirOwnCodes) {
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(create(&counter), REGDB_E_CLASSNOTREG);  // nothing registered
  EXPECT_EQ(lastLoadError(), "");

  // The loader's reason is kept for the caller's log.
  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, inprocKey(), "", "C:\\missing\\none.dll"), 0);
  EXPECT_EQ(create(&counter), kModuleNotFound);
  EXPECT_NE(lastLoadError().find("none.dll"), std::string::npos) << lastLoadError();
  EXPECT_NE(lastLoadError().find("No such file"), std::string::npos) << lastLoadError();
  std::string otherThread = "unset";
  std::thread([&] { otherThread = lastLoadError(); }).join();
  EXPECT_EQ(otherThread, "");

  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, inprocKey(), "", TEST_NO_ENTRY), 0);
  EXPECT_EQ(create(&counter), CO_E_ERRORINDLL);
  EXPECT_NE(lastLoadError().find("DllGetClassObject"), std::string::npos) << lastLoadError();

  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, inprocKey(), "", TEST_SERVER), 0);
  EXPECT_EQ(CoCreateInstance(comtest::CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER,
                             comtest::ICounter::kIid, counter.putVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(create(&counter), S_OK);
  EXPECT_EQ(lastLoadError(), "");
  EXPECT_FALSE(
      reg::keyExists(reg::Root::ClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}"));

  // Without a place for the answer: a bad argument for the class object, a bad pointer for the
  // instance, as Windows answers them.
  EXPECT_EQ(CoGetClassObject(comtest::CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(comtest::CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER,
                             comtest::ICounter::kIid, nullptr),
            E_POINTER);
}

TEST_F(Activation, AClassRegisteredForTheUserAloneIsFound) {
  // A user who may not write machine-wide settings registers the control for themselves.
  platform::machine::Facts facts = platform::machine::facts();
  facts.elevated = false;
  ASSERT_TRUE(platform::machine::writeFacts(facts));
  EXPECT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), SELFREG_E_CLASS);
  const std::string classes = "Software\\Classes\\";
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, classes + inprocKey(), "", TEST_SERVER), 0);
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser,
                             classes + comtest::kCounterProgId + std::string("\\CLSID"), "",
                             guidToString(comtest::CLSID_Counter)),
            0);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(comtest::kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, comtest::CLSID_Counter);
  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(create(&counter), S_OK);
  int32_t total = 0;
  EXPECT_EQ(counter->Add(4, &total), S_OK);
  EXPECT_EQ(total, 4);
  EXPECT_TRUE(reg::keyExists(reg::Root::ClassesRoot, "CLSID\\" + guidToString(clsid)));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\Classes\\CLSID"));
}

TEST_F(Activation, IdleLibrariesAreUnloadedAndBusyOnesKept) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  CoFreeUnusedLibrariesEx(0);
  const size_t before = loadedLibraryCount();
  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(create(&counter), S_OK);
  EXPECT_EQ(loadedLibraryCount(), before + 1);
  CoFreeUnusedLibrariesEx(0);
  EXPECT_EQ(loadedLibraryCount(), before + 1);  // an object is alive
  int32_t total = 0;
  EXPECT_EQ(counter->Add(1, &total), S_OK);
  counter.reset();
  // Idle, but not for long enough: the default delay keeps it for the next request.
  CoFreeUnusedLibraries();
  EXPECT_EQ(loadedLibraryCount(), before + 1);
  CoFreeUnusedLibrariesEx(0);
  EXPECT_EQ(loadedLibraryCount(), before);
  // Loads again on the next activation, with fresh state.
  ASSERT_EQ(create(&counter), S_OK);
  EXPECT_EQ(counter->Add(1, &total), S_OK);
  EXPECT_EQ(total, 1);
}

namespace {

// Runs `change` in a child process, as regsvr32 or a repair program would change the registry
// while this one runs; true when it succeeded there.
bool inAnotherProcess(const std::function<bool()>& change) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(change() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(Activation, WhatActivationKeptFollowsEveryChangeOfTheRegistry) {
  constexpr CLSID kOther = guidLiteral("{5C0A7F3E-2B61-4E0D-9A43-7D2E10C6B5FF}");
  const std::string progIdKey = std::string(comtest::kCounterProgId) + "\\CLSID";
  const std::string missing = machine_.scratch() + "/gone/Counter.dll";
  struct Step {
    const char* what;
    std::function<bool()> change;
    HRESULT created;
    CLSID progIdClass;  // CLSID_NULL: the ProgID names no class
  };
  const Step steps[] = {
      {"unregistered", [] { return callExport(TEST_SERVER, "DllUnregisterServer") == S_OK; },
       REGDB_E_CLASSNOTREG, CLSID_NULL},
      {"registered again", [] { return callExport(TEST_SERVER, "DllRegisterServer") == S_OK; },
       S_OK, comtest::CLSID_Counter},
      {"server is a library without the entry",
       [] { return reg::writeString(reg::Root::ClassesRoot, inprocKey(), "", TEST_NO_ENTRY) == 0; },
       CO_E_ERRORINDLL, comtest::CLSID_Counter},
      {"server is a file that is not there",
       [&] { return reg::writeString(reg::Root::ClassesRoot, inprocKey(), "", missing) == 0; },
       kModuleNotFound, comtest::CLSID_Counter},
      {"ProgID names another class",
       [&] {
         return reg::writeString(reg::Root::ClassesRoot, progIdKey, "", guidToString(kOther)) == 0;
       },
       kModuleNotFound, kOther},
      {"server and ProgID back",
       [] { return callExport(TEST_SERVER, "DllRegisterServer") == S_OK; }, S_OK,
       comtest::CLSID_Counter},
      {"ProgID removed",
       [] { return reg::deleteTree(reg::Root::ClassesRoot, comtest::kCounterProgId) == 0; }, S_OK,
       CLSID_NULL},
      {"class removed, ProgID kept",
       [] {
         return callExport(TEST_SERVER, "DllRegisterServer") == S_OK &&
                reg::deleteTree(reg::Root::ClassesRoot,
                                "CLSID\\" + guidToString(comtest::CLSID_Counter)) == 0;
       },
       REGDB_E_CLASSNOTREG, comtest::CLSID_Counter},
  };
  for (const bool other : {false, true}) {
    ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
    ComPtr<comtest::ICounter> alive;
    ASSERT_EQ(create(&alive), S_OK);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + (other ? ", by another process" : ", by this one"));
      // What is kept of the state before the change.
      ComPtr<comtest::ICounter> counter;
      CLSID clsid{};
      (void)create(&counter);
      (void)CLSIDFromProgID(comtest::kCounterProgId, &clsid);
      counter.reset();

      // The other process activates as well after its change, as a program of the suite does;
      // being forked from this one, it must take none of this one's news of the change.
      ASSERT_TRUE(other ? inAnotherProcess([&] {
        const bool changed = step.change();
        ComPtr<comtest::ICounter> there;
        CLSID ignored{};
        (void)create(&there);
        (void)CLSIDFromProgID(comtest::kCounterProgId, &ignored);
        return changed;
      })
                        : step.change());
      EXPECT_EQ(create(&counter), step.created);
      EXPECT_EQ(bool(counter), step.created == S_OK);
      EXPECT_EQ(CLSIDFromProgID(comtest::kCounterProgId, &clsid),
                step.progIdClass == CLSID_NULL ? CO_E_CLASSSTRING : S_OK);
      EXPECT_EQ(clsid, step.progIdClass);
      // The same answer again, now from what was kept.
      counter.reset();
      EXPECT_EQ(create(&counter), step.created);
    }
    // An object made before every change still works: its library stayed loaded.
    int32_t total = 0;
    EXPECT_EQ(alive->Add(7, &total), S_OK);
    EXPECT_EQ(total, 7);
  }
}

TEST_F(Activation, ALibraryPutInPlaceAfterItsRegistrationIsFound) {
  const fs::path dir = fs::path(machine_.root()) / "drive_c/Program Files/Velmora Test";
  fs::create_directories(dir);
  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, inprocKey(), "",
                             "C:\\Program Files\\Velmora Test\\counter.dll"),
            0);
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(create(&counter), kModuleNotFound);
  // A setup that writes the registry before it copies the file, in a letter case of its own.
  fs::copy_file(TEST_SERVER, dir / "Counter.DLL");
  EXPECT_EQ(create(&counter), S_OK);
  counter.reset();
  // A link that leads to another library is followed.
  fs::remove(dir / "Counter.DLL");
  fs::create_symlink(TEST_NO_ENTRY, dir / "Counter.DLL");
  EXPECT_EQ(create(&counter), CO_E_ERRORINDLL);
  // So is a link on the way to the link, kept across activations and then led elsewhere: the
  // library is the one it leads to now.
  const fs::path links = fs::path(machine_.scratch()) / "links";
  fs::create_directories(links);
  fs::create_symlink(TEST_SERVER, links / "server");
  fs::remove(dir / "Counter.DLL");
  fs::create_symlink(links / "server", dir / "Counter.DLL");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(create(&counter), S_OK);
    counter.reset();
  }
  fs::remove(links / "server");
  fs::create_symlink(TEST_NO_ENTRY, links / "server");
  EXPECT_EQ(create(&counter), CO_E_ERRORINDLL);
}

// Descriptors used up while a class is looked up: the hives cannot be read, which says nothing
// about what they hold. That call fails; the next one, with descriptors back, reads again and
// finds the class, where a kept "not registered" would refuse it until the registry changed.
TEST_F(Activation, ARegistryThatCouldNotBeReadIsNotKeptAsNotRegistered) {
  ASSERT_EQ(callExport(TEST_SERVER, "DllRegisterServer"), S_OK);
  struct Results {
    HRESULT create = S_OK;
    HRESULT progId = S_OK;
    HRESULT progIdAgain = S_OK;
  } exhausted;
  {
    // A low bound makes running out quick; what the test process holds stays open.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit low{std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    held.reserve(low.rlim_cur);
    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
    const int error = errno;
    ComPtr<comtest::ICounter> counter;
    CLSID clsid{};
    exhausted.create = create(&counter);
    exhausted.progId = CLSIDFromProgID(comtest::kCounterProgId, &clsid);
    exhausted.progIdAgain = CLSIDFromProgID(comtest::kCounterProgId, &clsid);
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_EQ(error, EMFILE);
  }
  EXPECT_EQ(exhausted.create, REGDB_E_READREGDB);
  EXPECT_EQ(exhausted.progId, REGDB_E_READREGDB);
  EXPECT_EQ(exhausted.progIdAgain, REGDB_E_READREGDB);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(comtest::kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, comtest::CLSID_Counter);
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(create(&counter), S_OK);
  // A definite "not registered" is still an answer that holds until the registry changes.
  counter.reset();
  ASSERT_EQ(callExport(TEST_SERVER, "DllUnregisterServer"), S_OK);
  EXPECT_EQ(create(&counter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(comtest::kCounterProgId, &clsid), CO_E_CLASSSTRING);
}

TEST(ComInit, CountsPerThreadAndKeepsTheApartmentModel) {
  EXPECT_FALSE(isThreadInitialized());
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  std::thread other([] {
    EXPECT_FALSE(isThreadInitialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  other.join();
  CoUninitialize();
  EXPECT_TRUE(isThreadInitialized());  // one call still open
  CoUninitialize();
  EXPECT_FALSE(isThreadInitialized());

  platform::testing::TempMachine machine;
  ComPtr<comtest::ICounter> counter;
  EXPECT_EQ(CoCreateInstance(comtest::CLSID_Counter, nullptr, CLSCTX_ALL, comtest::ICounter::kIid,
                             counter.putVoid()),
            CO_E_NOTINITIALIZED);
}
