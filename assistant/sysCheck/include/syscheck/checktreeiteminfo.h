#pragma once
// One item of the check list: what is checked, how it came out, and its row in the tree.
#include <QString>
#include <optional>

#include "module_records.h"

class QTreeWidgetItem;

// Not a CHECK_RESULT: the item has not been examined in this run.
inline constexpr int kNotExamined = 3;

struct CheckTreeItemInfo {
  QString strIndex;  // position in the repair list of the run, in decimal
  QString strDesc;
  int result = kNotExamined;
  int nOptional = 0;  // 1: Internet Explorer settings and trusted sites
  int nItemType = 0;  // CHECK_ITEM_TYPE
  // The record the check uses: the page's own copy of a driver, or a setting or site of the
  // page's lists (which are never changed after construction).
  std::optional<t_driver_info> driver;
  t_ie_settings* ieSetting = nullptr;
  t_trust_site* trustSite = nullptr;
  QTreeWidgetItem* pTreeItem = nullptr;

  bool HasRecord() const { return driver.has_value() || ieSetting || trustSite; }
};
