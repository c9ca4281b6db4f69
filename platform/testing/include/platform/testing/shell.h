#pragma once
// Shell helpers of the tests that compare the suite with command-line tools (openssl, base64).
// Only GoogleTest programs include it.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_machine.h"
#include "platform/text.h"

namespace platform::testing {

// The text as one shell word (for the paths of a test's own folders).
inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a command that must succeed and gives its output without the final line end.
inline std::string Shell(const std::string& command) {
  int status = -1;
  std::string out = runCommand(command, &status);
  EXPECT_EQ(status, 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Lower-case hexadecimal of bytes, as openssl prints digests.
inline std::string Hex(const std::string& bytes) { return platform::hexEncode(bytes); }

}  // namespace platform::testing
