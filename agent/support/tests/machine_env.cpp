// Every record the code under test logs goes into a machine root of this test program's own.
#include <gtest/gtest.h>

#include <memory>

#include "platform/testing/temp_machine.h"

namespace {

class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void TearDown() override { machine_.reset(); }

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MachineEnvironment);  // gtest owns it

}  // namespace
