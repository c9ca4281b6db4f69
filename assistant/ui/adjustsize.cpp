#include "adjustsize.h"

#include <QDebug>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace {
float g_widthRatio = 1.0f;
float g_heightRatio = 1.0f;

int scaled(int value, float ratio) { return static_cast<int>(static_cast<float>(value) / ratio); }
}  // namespace

float AdjustSize::ScreenRatio(int length, int reference) {
  const double widened = static_cast<double>(static_cast<float>(length));
  if (widened <= static_cast<double>(reference)) return 1.0f;
  return static_cast<float>(static_cast<double>(reference) / widened);
}

void AdjustSize::SetScreenSize(const QSize& screen) {
  g_widthRatio = ScreenRatio(screen.width(), 1920);
  g_heightRatio = ScreenRatio(screen.height(), 1080);
}

void AdjustSize::AdjustGuiSize() {
  qDebug() << "----------Start Adjust GUI Size-------------";
  QSize size(1920, 1080);
  if (QScreen* screen = QGuiApplication::primaryScreen()) size = screen->geometry().size();
  qDebug() << "DeskTop w=" << size.width() << ",h=" << size.height();
  SetScreenSize(size);
  qDebug() << "widthRatio=" << g_widthRatio << ",heigthRatio=" << g_heightRatio;
  qDebug() << "----------End   Adjust GUI Size-------------";
}

int AdjustSize::AdjustWidth(int x) { return scaled(x, g_widthRatio); }

int AdjustSize::AdjustHeight(int y) { return scaled(y, g_heightRatio); }

QSize AdjustSize::AdjustQSize(QSize s) {
  QSize out(AdjustWidth(s.width()), AdjustHeight(s.height()));
  if (s.width() == s.height()) out.setHeight(out.width());
  return out;
}

bool AdjustSize::IsBigMode() { return static_cast<double>(g_widthRatio) <= 0.6; }

float AdjustSize::WidthRatio() { return g_widthRatio; }

float AdjustSize::HeightRatio() { return g_heightRatio; }
