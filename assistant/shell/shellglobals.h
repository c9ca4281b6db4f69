#pragma once
// What the assistant's threads share with its main window: the quit flag that the check and
// certificate threads test, and the certificate list that the certificate thread fills. Both live
// with the certificate pages, whose thread and tests use them without the window.
#include "certdlg/cert_info_list.h"
#include "certdlg/quit_flag.h"
