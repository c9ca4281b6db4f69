/*
 * Builds a bare page that does not itself emit Signal_StartCheck.
 */
#include "asyscheckdlg.h"

ASysCheckDlg::ASysCheckDlg(QWidget* parent) : QWidget(parent) {}
