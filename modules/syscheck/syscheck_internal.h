#pragma once
// What the system-check module's sources share; the library's export list keeps it inside.
#include <QString>

#include "xcommon.h"

namespace dormaine_detail {

// The value names of the registry functions are wide, NUL-ended texts.
bool queryDword(const XRegKey& key, const QString& name, uint32_t& value);
bool setDword(const XRegKey& key, const QString& name, uint32_t value);

}  // namespace dormaine_detail
