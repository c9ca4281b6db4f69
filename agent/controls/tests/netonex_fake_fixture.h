#pragma once
// A machine of the test's own whose registry names the recording fake as the server of the three
// NetONEX ProgIDs, with COM initialised, the fake's record cleared, an adapter whose repair the
// test controls, and a check at the end that the operation left none of the fake's objects alive.
//
// The record (fake_control.h) has one line per call, "INTERFACE:POS Name args", and
// "new INTERFACE" for each object; a repair of the adapter records "repair".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/netonex.h"
#include "fake_control.h"
#include "platform/testing/temp_machine.h"

namespace netonex_fake {

using fake::Reply;
using Calls = std::vector<std::string>;

inline constexpr const char* kCertificateClsid = "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C01}";
inline constexpr const char* kCollectionClsid = "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C02}";
inline constexpr const char* kMainClsid = "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C03}";

inline constexpr const char* kCollectionProgId = "NetONEX.CertificateCollectionX.1";
inline constexpr const char* kCertificateProgId = "NetONEX.CertificateX.1";
inline constexpr const char* kMainProgId = "NetONEX.MainX.1";

// The fake's state, from the library that activation loads (kept loaded by the tests).
fake::State& control();

class NetonexFakeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An adapter with the settings of a cfg.ini holding `system` in its section SYSTEM.
  std::unique_ptr<CNetOneX> Adapter(const std::string& system = std::string());

  void RegisterAll();
  // Removes a ProgID, as a broken installation leaves it.
  void Unregister(const char* progId);
  // Points a class at a library that is not there: its ProgID resolves, no object is made.
  void BreakServer(const char* clsid);

  void on(const std::string& key, const Reply& reply) { control().on(key, reply); }
  const Calls& calls() const { return control().calls; }
  // The record from the first line that begins with `prefix` on.
  Calls callsFrom(const std::string& prefix) const;

  // What the adapter's repair does: true puts the registration back (as a repair that works).
  bool repairFixes_ = true;
  int repairs_ = 0;
  platform::testing::TempMachine machine_;
};

}  // namespace netonex_fake
