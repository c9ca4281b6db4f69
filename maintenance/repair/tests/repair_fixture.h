#pragma once
// A broken emulated PC of the test's own with the repair program installed in a program folder of
// its own (beside a copy of the sender that plays the assistant), and the assistant's window that
// collects the answers.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "native_events.h"
#include "platform/testing/temp_machine.h"

namespace repair_test {

// Waits, handling events, until `done` holds; false after `ms`.
bool waitUntil(const std::function<bool()>& done, int ms = 60000);

class RepairPc {
 public:
  RepairPc();
  ~RepairPc();
  RepairPc(const RepairPc&) = delete;
  RepairPc& operator=(const RepairPc&) = delete;

  platform::testing::TempMachine& machine() { return *machine_; }
  // The repair program's folder (native, without separator).
  const QString& programDir() const { return programDir_; }

  // Starts VelmoraCheck.exe with the command text as its parameters, as the assistant does.
  QProcess* start(const QString& commandText);
  // Sends a text to the repair program's window from `sender` (by default the copy named as the
  // assistant in the program folder) and waits for it to return; its exit code (0: taken).
  int send(const QString& text, const QString& sender = QString());
  // Waits until the answers are exactly `expected`.
  bool answersAre(const QStringList& expected, int ms = 120000);
  const QStringList& answers() const { return answers_; }

  void setElevated(bool elevated);

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
  QString programDir_;
  NativeWindow assistant_;
  QStringList answers_;
  std::vector<std::unique_ptr<QProcess>> started_;
};

}  // namespace repair_test
