#include "pages/newsdlg.h"

NewsDlg::NewsDlg(QWidget* parent) : QWidget(parent) {}

void NewsDlg::LoadUrl(QString /*url*/) {}
