// Environment variables in configured paths.
#include "platform/paths.h"
#include "xcommon.h"

bool XCommon::ExpandEnvPath(QString text, QString& result) {
  try {
    result = QString::fromStdString(platform::paths::expandEnvironment(text.toStdString()));
  } catch (...) {
    // Nothing expanded rather than nothing at all.
    result = text;
  }
  return true;
}
