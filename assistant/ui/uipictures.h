#pragma once
// Loading the compiled-in pictures for a scaled layout.
#include <QPixmap>
#include <QSize>
#include <QString>

namespace uipictures {

// The size a picture takes in the 1920 x 1080 layout: its pixel size, or half of it for the large
// set under ":/big/", which is drawn at twice the size so that it shows pixel for pixel on the
// screens that choose it. A picture that does not load gives an empty size.
QSize LayoutSize(const QString& path);

// The picture to load for `path` on this screen: in big mode the twin of the large set where the
// normal set has one (the title-bar buttons, named without suffix, and the warning sign), else
// `path` itself.
QString ForScreen(const QString& path);

// The picture smoothly scaled to exactly `size` pixels (null when it does not load).
QPixmap Scaled(const QString& path, const QSize& size);

}  // namespace uipictures
