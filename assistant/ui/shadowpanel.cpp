#include "shadowpanel.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>

#include "compositing.h"

namespace shadowpanel {

namespace {

bool forced = false;

// Without the rings the window's edge still needs a line to stand off a light desktop: the colour
// that the innermost ring gives on white.
void PaintOpaque(QWidget* widget) {
  QPainter painter(widget);
  painter.fillRect(widget->rect(), Qt::white);
  const int grey = 255 - RingAlpha(0);
  painter.setPen(QPen(QColor(grey, grey, grey), 1, Qt::SolidLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(widget->rect().adjusted(0, 0, -1, -1));
}

}  // namespace

bool ShadowShown() { return forced || compositing::Running(); }

void ForceShadow(bool force) { forced = force; }

void Prepare(QWidget* window) { window->setAttribute(Qt::WA_TranslucentBackground, ShadowShown()); }

int RingAlpha(int i) { return static_cast<int>(150 - std::sqrt(static_cast<double>(i)) * 50); }

void Paint(QWidget* widget) {
  if (!widget->testAttribute(Qt::WA_TranslucentBackground)) {
    PaintOpaque(widget);
    return;
  }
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
