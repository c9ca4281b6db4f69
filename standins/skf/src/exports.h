#pragma once
// The entry points this library exports, declared from the standard's list, so that every
// definition must carry the standard's parameters.
#include "platform/skf/gmt0016.h"

#define SKF_STANDIN_DECLARE(name, params, args) \
  extern "C" __attribute__((visibility("default"))) ULONG DEVAPI name params;
VELMORA_SKF_FUNCTIONS(SKF_STANDIN_DECLARE)
#undef SKF_STANDIN_DECLARE

// The standard's name for the container kind, exported beside the vendors' own
// SKF_GetContainerProperty; the binding's table does not hold it.
extern "C" __attribute__((visibility("default"))) ULONG DEVAPI
SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
