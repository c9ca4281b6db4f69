// The journey: its steps in order, each one's time, and at the first failure the step, why, and
// the last lines of every program's log.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "journey.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  journey::Journey journey;
  QElapsedTimer total;
  total.start();
  int number = 0;
  for (const journey::Journey::Step& step : journey::Journey::Steps()) {
    journey.SetStep(++number);
    QElapsedTimer timer;
    timer.start();
    const bool ok = (journey.*step.run)();
    std::printf("journey step %d %-24s %s %8.1f s\n", number, step.name, ok ? "ok    " : "FAILED",
                timer.elapsed() / 1000.0);
    std::fflush(stdout);
    if (!ok) {
      std::printf("journey failed at step %d (%s): %s\n\nthe programs' logs:\n%s\n", number,
                  step.name, qPrintable(journey.failure()), qPrintable(journey.LogTails(20)));
      return 1;
    }
  }
  std::printf("journey passed: %d steps in %.1f s\n", number, total.elapsed() / 1000.0);
  return 0;
}
