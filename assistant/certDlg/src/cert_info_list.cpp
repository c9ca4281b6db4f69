/*
 * Defines the shared certificate list and the mutex for it.
 */
#include "certdlg/cert_info_list.h"

QVector<t_cert_info> g_certInfoList;
QMutex g_certInfoListMutex;
