#pragma once
// Fenwarra.exe, the setup tool that the suite's installer runs: --install puts the token drivers,
// the NetONEX control and the root certificates on the PC and starts the assistant; --uninstall
// stops the suite's programs and runs the drivers' uninstallers. Every program a step starts is
// waited for (within a bound) and its exit code counts; a missing file or a failed step is logged
// by name and makes the exit code kStepFailed, and the steps after it still run.
#include <QStringList>

namespace fenwarra {

constexpr int kStepFailed = 2;

// The steps; 0 when every one succeeded.
int Install();
int Uninstall();

// The program's work for its command line (the program name first): --install wins over
// --uninstall, neither does nothing. An unknown option ends the program with the parser's message
// and exit code 1.
int Run(const QStringList& arguments);

}  // namespace fenwarra
