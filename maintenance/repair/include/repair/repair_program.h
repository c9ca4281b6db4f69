#pragma once
// The repair program as its main runs it.
#include <QString>
#include <QStringList>
#include <string>

#include "platform/winmsg.h"

namespace repair {

// The name of the single-instance guard.
inline constexpr char kInstanceName[] = "VelmoraCheckv2.0_te1233245";

// Whether a message may command the repair program: only the suite's assistant and this program
// itself (a second start), from the program folder they share.
bool admitsSender(const platform::winmsg::Sender& sender, const std::string& programDir);

// The text a second start hands to the running copy: its arguments after the program's path,
// blank-separated as a command text; "-closeApp" stays an ordinary part of a command line and is
// not handed on, since in a message it would end the running copy. Empty without arguments.
std::string handOverText(const QStringList& arguments);

// Installs the program's log handler: one file a day in the assistant's log folder.
void installLogHandler();

int runRepairProgram(int argc, char** argv);

}  // namespace repair
