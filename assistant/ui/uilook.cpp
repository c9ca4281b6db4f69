#include "uilook.h"

#include <QFile>
#include <QFont>
#include <QStringList>

namespace uilook {

const char* const kYaHei = "微软雅黑";
const char* const kSimSun = "宋体";
const char* const kCjkFallback = "WenQuanYi Zen Hei";

void InstallFontFallbacks() {
  const QStringList fallback{QString::fromLatin1(kCjkFallback)};
  for (const char* family : {kYaHei, kSimSun}) {
    const QString name = QString::fromUtf8(family);
    if (!QFont::substitutes(name).contains(fallback.front()))
      QFont::insertSubstitutions(name, fallback);
  }
}

QFont ApplicationFont() {
  QFont font(QString::fromUtf8(kSimSun));
  font.setPixelSize(font.pointSize() * 90 / 72);
  return font;
}

QString ApplicationStyleSheet() {
  QFile file(QStringLiteral(":/Velmora/Resources/velmora.qss"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace uilook
