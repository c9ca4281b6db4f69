/*
 * Logs the calls it gets and starts nothing; the window pointer is only stored.
 */
#include "achecing.h"

#include <QDebug>

AChecing::AChecing(QWidget* parent) : QWidget(parent) {}

void AChecing::SetMainWnd(IMainWindowServices* wnd) { wnd_ = wnd; }

void AChecing::StartCheck() { qDebug() << "AChecing::StartCheck(): no check page yet"; }

void AChecing::InsertKeyCheck() { qDebug() << "AChecing::InsertKeyCheck(): no check page yet"; }

// Constantly false, so the window's WM_COPYDATA handling refuses every answer before RepairResult.
bool AChecing::RepairWaiting() const { return false; }

void AChecing::RepairResult(QString answer) {
  qDebug() << "AChecing::RepairResult(): no check page yet, answer" << answer;
}
