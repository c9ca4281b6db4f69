// Every picture that the certificate pages name in their sources is compiled in and loads: a
// path that is named but missing shows as an empty place on the page and nowhere else.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

class CertPicturesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyNamedPictureLoads_data();
  void everyNamedPictureLoads();
};

void CertPicturesTest::everyNamedPictureLoads_data() {
  QTest::addColumn<QString>("path");
  // Quoted resource paths and the style sheets' url(...) forms.
  const QRegularExpression named(R"re("(:/[^"]+)"|url\((:/[^)]+)\))re");
  const QDir sources(VELMORA_SOURCE_DIR "/assistant/certDlg/src");
  QSet<QString> seen;
  for (const QString& name : sources.entryList({"*.cpp", "*.h"}, QDir::Files)) {
    QFile file(sources.filePath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = named.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      const QString path = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
      if (seen.contains(path)) continue;
      seen.insert(path);
      QTest::newRow(qPrintable(name + " " + path)) << path;
    }
  }
  // The scan itself must find the pages' pictures, or the test would pass on nothing.
  QVERIFY(seen.contains(":/Cert/Resources/skin2/cert/picture.png"));
  QVERIFY(seen.contains(":/big/Resources/skin2/big/big_enc.png"));
  QVERIFY(seen.contains(":/Velmora/packup"));
  QVERIFY(seen.contains(":/big/Resources/skin2/big/packup.png"));
}

void CertPicturesTest::everyNamedPictureLoads() {
  QFETCH(QString, path);
  const QImage image(path);
  QVERIFY2(!image.isNull(), qPrintable(path));
  // Drawn, not an empty canvas: some pixel is not transparent.
  bool drawn = false;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height() && !drawn; ++y)
    for (int x = 0; x < argb.width() && !drawn; ++x) drawn = qAlpha(argb.pixel(x, y)) > 0;
  QVERIFY2(drawn, qPrintable(path));
}

QTEST_MAIN(CertPicturesTest)
#include "tst_certpictures.moc"
