#include "pages/aboutviewdlg.h"

AboutViewDlg::AboutViewDlg(QWidget* parent) : QWidget(parent) {}
