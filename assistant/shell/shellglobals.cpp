/*
 * Defines the state shared between threads; g_certInfoListMutex guards g_certInfoList.
 */
#include "shellglobals.h"

std::atomic<bool> g_qQuitApp{false};
QVector<t_cert_info> g_certInfoList;
QMutex g_certInfoListMutex;
