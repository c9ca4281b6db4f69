#pragma once
// The suite's programs that must not run while their files are replaced.
#include <QStringList>

namespace suite_programs {

// The programs in the order they are stopped: the watchdogs before what they would start again,
// the token watcher before the assistant it would start.
QStringList StopOrder();

// Ends every running process of each program, in that order, and gives the names of those that
// were running. A program still found after the bound counts as stopped no less.
QStringList StopAll();

// Starts again, hidden and in the reverse order, those of `names` that the package did not
// restart itself. The assistant is left to the result page unless `withAssistant`: the
// installer's road ends with no result page.
void StartAgain(const QStringList& names, bool withAssistant = false);

}  // namespace suite_programs
