// Saves what the X server's screen shows into a PNG file: how a person looks at the assistant on
// a virtual display (scripts/assistant-screenshot). Not part of the installed suite.
//   screen-grab FILE
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen-grab FILE\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "screen-grab: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
