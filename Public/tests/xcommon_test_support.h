#pragma once
// Fixtures shared by the XCommon tests.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/testing/temp_machine.h"

namespace xcommon_test {

// A machine root of the test's own (and so a roaming folder of its own), with Qt's standard
// locations mapped into it as the programs map them, plus the folders that the library reads
// beside the running program, emptied again when the fixture goes (and the locations given back).
class Fixture {
 public:
  Fixture();
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  platform::testing::TempMachine& machine() { return *machine_; }
  // The program folder as a native path, without separator.
  static QString appDir();
  // A native path below the test's scratch folder.
  QString scratch(const QString& relative) const;

  // Writes bytes to a native path, creating its folders; returns the path.
  static QString writeFile(const QString& path, const QByteArray& bytes);
  static QByteArray readFile(const QString& path);

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> savedEnvironment_;
};

QByteArray toGb2312(const QString& text);

// Applies a .reg text to the registry of the current machine the way a deployer does: with the
// system's "regedit.exe /s" when the stand-in is built, else through the registry layer's import.
bool importRegFixture(const Fixture& f, const QString& regText);

}  // namespace xcommon_test
