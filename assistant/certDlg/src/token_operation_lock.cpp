/*
 * Hands every caller the same mutex, built at first use.
 */
#include "certdlg/token_operation_lock.h"

namespace token_operation {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace token_operation
