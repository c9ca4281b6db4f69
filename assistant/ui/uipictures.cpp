#include "uipictures.h"

#include <QImage>

namespace uipictures {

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
