#include "pages/newsnoticedlg.h"

NewsNoticeDlg::NewsNoticeDlg(t_msg_info* /*notice*/, QWidget* parent) : QWidget(parent) {}
