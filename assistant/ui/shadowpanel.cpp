#include "shadowpanel.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>

namespace shadowpanel {

int RingAlpha(int i) { return static_cast<int>(150 - std::sqrt(static_cast<double>(i)) * 50); }

void Paint(QWidget* widget) {
  const int w = widget->width();
  const int h = widget->height();
  QPainterPath panel;
  panel.setFillRule(Qt::WindingFill);
  panel.addRect(10, 10, w - 20, h - 20);

  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(panel, QBrush(Qt::white));

  QColor color(0, 0, 0, 50);
  for (int i = 0; i < kRings; ++i) {
    const int d = 10 - i;
    QPainterPath ring;
    ring.setFillRule(Qt::WindingFill);
    ring.addRect(d, d, w - 2 * d, h - 2 * d);
    color.setAlpha(RingAlpha(i));
    painter.setPen(QPen(color, 1, Qt::SolidLine));
    painter.drawPath(ring);
  }
}

}  // namespace shadowpanel
