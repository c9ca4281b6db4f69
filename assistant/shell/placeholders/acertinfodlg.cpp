/*
 * Builds a bare widget that its parent, when given, deletes.
 */
#include "acertinfodlg.h"

ACertInfoDlg::ACertInfoDlg(QWidget* parent) : QWidget(parent) {}
