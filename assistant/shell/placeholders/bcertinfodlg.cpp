/*
 * Keeps a module pointer it does not own and replaces the whole list on each call.
 */
#include "bcertinfodlg.h"

BCertInfoDlg::BCertInfoDlg(QWidget* parent) : QWidget(parent) {}

void BCertInfoDlg::SetCertModule(Calvessa* module) { module_ = module; }

void BCertInfoDlg::SetCertInfoList(QVector<t_cert_info> list) { list_ = std::move(list); }
