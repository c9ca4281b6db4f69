#pragma once
// The suite's programs that must not run while their files are replaced.
#include <QHash>
#include <QString>
#include <QStringList>

namespace suite_programs {

// The programs in the order they are stopped: the watchdogs before what they would start again,
// the token watcher before the assistant it would start.
QStringList StopOrder();

// Ends every running process of each program, in that order, and gives the names of those that
// were running; `ranFrom`, when given, gets the program file each of them ran from. A program
// still found after the bound counts as stopped no less.
QStringList StopAll(QHash<QString, QString>* ranFrom = nullptr);

// Starts again, hidden and in the reverse order, those of `names` that the package did not
// restart itself, each from the file it ran from when `ranFrom` names one that is still there
// (the agent and its watchdog are installed in a folder of their own), else from this program's
// folder. The assistant is left to the result page unless `withAssistant`: the installer's road
// ends with no result page.
void StartAgain(const QStringList& names, bool withAssistant = false,
                const QHash<QString, QString>& ranFrom = {});

}  // namespace suite_programs
