// The updater's pictures as scripts/updater-screenshots makes them, checked: the shots tool runs
// on this display (with a machine root of its own), and every state's picture must be there, of
// the window's size at this screen's scale, and show more than a blank surface.
// Usage: updater_shots_check SHOTS_TOOL FOLDER PREFIX SCALE
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>

namespace {

bool fail(const QString& what) {
  std::fprintf(stderr, "updater shots: %s\n", qPrintable(what));
  return false;
}

// Rendered text and pictures give many colours; an empty or unpainted surface one or two.
int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return colours.size();
}

bool check(const QString& path, int minWidth, int minHeight) {
  const QImage image(path);
  if (image.isNull()) return fail(path + " missing or unreadable");
  if (image.width() < minWidth || image.height() < minHeight)
    return fail(QString("%1 is %2 x %3, smaller than %4 x %5")
                    .arg(path)
                    .arg(image.width())
                    .arg(image.height())
                    .arg(minWidth)
                    .arg(minHeight));
  if (distinctColours(image) < 16) return fail(path + " is blank");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 5) return fail("usage: updater_shots_check SHOTS_TOOL FOLDER PREFIX SCALE") ? 0 : 2;
  const QString tool = QString::fromLocal8Bit(argv[1]);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const QString prefix = QString::fromLocal8Bit(argv[3]);
  const int scale = QString::fromLocal8Bit(argv[4]).toInt();
  QTemporaryDir machine;
  if (!machine.isValid()) return fail("no temporary folder") ? 0 : 1;
  const QStringList states{"download", "stop-question", "success", "failure"};
  for (const QString& state : states) QFile::remove(folder + "/" + prefix + "-" + state + ".png");

  QProcess shots;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELMORA_MACHINE_ROOT", machine.path() + "/machine");
  shots.setProcessEnvironment(env);
  shots.setProcessChannelMode(QProcess::ForwardedChannels);
  shots.start(tool, {folder, prefix});
  if (!shots.waitForFinished(300000) || shots.exitStatus() != QProcess::NormalExit ||
      shots.exitCode() != 0)
    return fail("the shots tool failed") ? 0 : 1;

  bool ok = true;
  // The window is 600 x 400 before scaling, the stop question 280 x 160.
  for (const char* state : {"download", "success", "failure"})
    ok &= check(folder + "/" + prefix + "-" + state + ".png", 590 * scale, 390 * scale);
  ok &= check(folder + "/" + prefix + "-stop-question.png", 270 * scale, 150 * scale);
  if (ok && QImage(folder + "/" + prefix + "-success.png") ==
                QImage(folder + "/" + prefix + "-failure.png"))
    ok = fail("the success and failure pages look the same");
  return ok ? 0 : 1;
}
