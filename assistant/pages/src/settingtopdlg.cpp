#include "pages/settingtopdlg.h"

SettingTopDlg::SettingTopDlg(QWidget* parent) : QWidget(parent) {}

void SettingTopDlg::SetMainWnd(IMainWindowServices* /*wnd*/) {}

void SettingTopDlg::SetDriverModule(Estrovel* /*module*/) {}

void SettingTopDlg::RefreshDriverTable() {}

void SettingTopDlg::RefreshSwitchState() {}

void SettingTopDlg::ShowVersionResult(QString /*msg*/, bool /*result*/) {}
