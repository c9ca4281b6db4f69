#pragma once
// What the assistant's threads share with its main window: the quit flag that the check and
// certificate threads test, and the certificate list that the certificate thread fills.
#include <QMutex>
#include <QVector>
#include <atomic>

#include "velmora_modules.h"

// Set once by MainWindowTwo::CloseApp; the worker threads stop at their next test of it.
extern std::atomic<bool> g_qQuitApp;

// Written only by the certificate thread, read only by MainWindowTwo::ReciveList, both under the
// lock.
extern QVector<t_cert_info> g_certInfoList;
extern QMutex g_certInfoListMutex;
