// The agent's log of this test program goes into a machine root of the program's own, made before
// any test runs so that the process-wide logger settles there and not in one test's root.
#include <gtest/gtest.h>

#include <memory>

#include "platform/testing/temp_machine.h"
#include "support/log.h"

namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    machine_ = std::make_unique<platform::testing::TempMachine>();
    tarnwick::CLog::GetInstance();
  }
  void TearDown() override { machine_.reset(); }

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);  // gtest owns it

}  // namespace
