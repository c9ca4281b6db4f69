// QtTest's watchdog thread reads the environment (under Qt's lock) as each test function starts,
// initTestCase included, while the test's own thread may point the machine root elsewhere at that
// moment; a getenv beside glibc's setenv can read freed memory. In a Qt test the root reaches the
// environment through Qt's functions, which take the same lock.
#include <QByteArray>
#include <QtGlobal>

#include "platform/machine.h"

namespace {

void writeThroughQt(const char* name, const char* value) {
  if (value)
    qputenv(name, QByteArray(value));
  else
    qunsetenv(name);
}

// Before main, while the program has one thread.
const bool installed = (platform::machine::setEnvironmentWriter(&writeThroughQt), true);

}  // namespace
