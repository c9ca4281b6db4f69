/*
 * Makes fonts and picture labels for the pages; a picture that cannot be loaded gives an empty
 * label of size zero.
 */
#include "pagelook.h"

#include <QLabel>
#include <QPixmap>

#include "uilook.h"

namespace pagelook {

QFont YaHei(int pixels, bool bold) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QLabel* Picture(const char* path) {
  auto* label = new QLabel;
  const QPixmap picture(path);
  label->setPixmap(picture);
  label->setFixedSize(picture.size());
  return label;
}

}  // namespace pagelook
