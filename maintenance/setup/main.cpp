// Fenwarra.exe: the setup tool the suite's installer runs with --install or --uninstall.
#include <QCoreApplication>

#include "setup/setup_tool.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return fenwarra::Run(app.arguments());
}
