#pragma once
// A machine of the test's own whose registry names the recording fake as the server of every
// Quenlida class, with COM initialised, the fake's record cleared, and a check at the end that
// the operation left none of the fake's objects alive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/quenlida_new.h"
#include "fake_control.h"
#include "platform/testing/temp_machine.h"

namespace fake {

// Class ids as the registry keys them.
inline constexpr const char* kCertCollection = "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}";
inline constexpr const char* kPkcs7Verify = "{F5868AA5-78EF-4801-A56D-4A039643237C}";
inline constexpr const char* kBase64 = "{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}";
inline constexpr const char* kHash = "{790D5322-FEE3-4DE5-9CFA-16E8D88C690F}";
inline constexpr const char* kSymCrypt = "{83F418C4-387F-4E7D-AE69-09764ECBAEA1}";
inline constexpr const char* kFile = "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}";
inline constexpr const char* kGenreq = "{44CD5091-C022-4B9B-9F47-9E4C182B4459}";
inline constexpr const char* kCspEnroll = "{CE4C6D45-8717-4F12-A26A-225C1F997CEF}";
inline constexpr const char* kLabelPrint = "{983F719B-4B55-409F-A5B1-C5664E250782}";

// The fake's state, from the library that activation loads (kept loaded by the tests).
State& control();

using Calls = std::vector<std::string>;

class FakeControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Removes one class from the registry, as an uninstalled control would be.
  void unregister(const char* clsid);
  void on(const std::string& key, const Reply& reply) { control().on(key, reply); }
  const Calls& calls() const { return control().calls; }
  // The record from the first line that begins with `prefix` on.
  Calls callsFrom(const std::string& prefix) const;
  // One line of a record; "<none>" past its end.
  static std::string at(const Calls& record, size_t index) {
    return index < record.size() ? record[index] : "<none>";
  }

  CQuenlidaNew adapter_;
  platform::testing::TempMachine machine_;
};

}  // namespace fake
