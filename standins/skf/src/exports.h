#pragma once
// The entry points this library exports, declared from the standard's list, so that every
// definition must carry the standard's parameters.
#include "platform/skf/gmt0016.h"

#define SKF_STANDIN_DECLARE(name, params, args) \
  extern "C" __attribute__((visibility("default"))) ULONG DEVAPI name params;
VELMORA_SKF_FUNCTIONS(SKF_STANDIN_DECLARE)
#undef SKF_STANDIN_DECLARE
