#pragma once
// The assistant's start: log, crash report, application, single instance per project, style
// sheet, the install switch, the main window and the event loop.
#include <QString>
#include <QStringList>

#include "xtypes.h"

namespace shell {

// The guard's name of a project: PROJECT_ID + "_Velmora_ShareMemoryKey".
QString SingleInstanceKey(const t_client_cfg& cfg);

// Whether the arguments after the program's path hold the install switch, exactly "-install".
// The program's path takes no part: an install folder named "-install" is no new installation.
bool IsInstallSwitch(const QStringList& arguments);

int RunAssistant(int argc, char* argv[]);

}  // namespace shell
