#pragma once
// The pieces that every shell page builds the same way.
#include <QFont>

class QLabel;

namespace pagelook {

// "微软雅黑" at a pixel size (already scaled by the caller where the layout scales).
QFont YaHei(int pixels, bool bold = false);

// A label that shows a compiled-in picture at the picture's own size.
QLabel* Picture(const char* path);

}  // namespace pagelook
