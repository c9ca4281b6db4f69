#pragma once
// The certificates of the last completed certificate run. Written only by the certificate thread,
// copied only by the main window, each time under the mutex.
#include <QMutex>
#include <QVector>

#include "velmora_modules.h"

extern QVector<t_cert_info> g_certInfoList;
extern QMutex g_certInfoListMutex;
