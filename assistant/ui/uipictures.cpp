#include "uipictures.h"

#include <QImage>

#include "adjustsize.h"

namespace uipictures {

namespace {

// Normal pictures with a twin at twice the pixels; the large set is flat, so twins are named by
// hand rather than derived from the file name (the settings page has a "setting.png" of its own).
const struct {
  const char* normal;
  const char* big;
} kTwins[] = {
    {":/Velmora/Resources/skin2/min", ":/big/Resources/skin2/big/min"},
    {":/Velmora/Resources/skin2/close", ":/big/Resources/skin2/big/close"},
    {":/Velmora/Resources/skin2/setting", ":/big/Resources/skin2/big/setting"},
    {":/Check/Resources/skin2/check/warning.png", ":/big/Resources/skin2/big/warning.png"},
};

}  // namespace

QString ForScreen(const QString& path) {
  if (!AdjustSize::IsBigMode()) return path;
  for (const auto& twin : kTwins)
    if (path == QLatin1String(twin.normal)) return QString::fromLatin1(twin.big);
  return path;
}

QSize LayoutSize(const QString& path) {
  const QPixmap picture(path);
  if (picture.isNull()) return QSize(0, 0);
  if (path.startsWith(QLatin1String(":/big/"))) return picture.size() / 2;
  return picture.size();
}

QPixmap Scaled(const QString& path, const QSize& size) {
  const QPixmap picture(path);
  if (picture.isNull() || size.isEmpty()) return QPixmap();
  if (picture.size() == size) return picture;
  return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace uipictures
