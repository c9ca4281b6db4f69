#pragma once
// A machine of the test's own with the control registered by regsvr32.exe, and COM initialised.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/com/variant.h"
#include "platform/testing/temp_machine.h"

namespace quenlida::test {

using namespace platform::com;

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    platform::testing::runCommand(
        std::string("'") + VELMORA_STANDINS_DIR + "/regsvr32.exe' /s '" + QUENLIDA_DLL + "'",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  template <class I>
  ComPtr<I> make(const CLSID& clsid) {
    ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, I::kIid, p.putVoid()), S_OK);
    return p;
  }

  template <class I>
  static int32_t code(const ComPtr<I>& p) {
    int32_t c = -1;
    EXPECT_EQ(p->LastErrorCode(&c), S_OK);
    return c;
  }

  // Bytes written to a scratch file, for the openssl command line to read.
  std::string scratchFile(const std::string& name, const std::string& content) {
    return machine_.writeFile(machine_.scratch() + "/" + name, content);
  }
  static std::string shell(const std::string& command) {
    int status = -1;
    std::string out = platform::testing::runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }

  platform::testing::TempMachine machine_;
};

}  // namespace quenlida::test
