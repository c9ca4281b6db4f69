#include "pages/servicedlg.h"

ServiceDlg::ServiceDlg(QWidget* parent) : QWidget(parent) {}

void ServiceDlg::openHomeUrl() {}
