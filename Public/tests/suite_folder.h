#pragma once
// The test program's folder as the installed assistant's: the suite's three modules beside the
// program and a driver list in config/, where the main window loads and reads them.
#include <QString>

namespace suitefolder {

// The shipped driver list.
QString ShippedDriverList();

// Puts the modules and `driverList` as config/driverCfg.xml in place, over what an earlier run
// left; false when a file could not be put in place.
bool Install(const QString& driverList = ShippedDriverList());

// Takes the modules and config/ away again.
void Remove();

}  // namespace suitefolder
