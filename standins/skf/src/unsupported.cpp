// Every entry point of the standard is present. What this library does not carry out answers
// SAR_NOTSUPPORTYETERR; the functions it does carry out are defined in the other files and take
// the place of these weak ones when the library is linked.
#include "exports.h"
#include "journal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define SKF_STANDIN_UNSUPPORTED(name, params, args)                                  \
  extern "C" __attribute__((weak, visibility("default"))) ULONG DEVAPI name params { \
    return skfstandin::Call(#name).done(SAR_NOTSUPPORTYETERR);                       \
  }
VELMORA_SKF_FUNCTIONS(SKF_STANDIN_UNSUPPORTED)
