/*
 * Gives callers the value of KESTREL_VERSION through a plain function call.
 */
#include "kestrel/run/run.h"

namespace kestrel {

const char* Version() {
  return KESTREL_VERSION;
}

}  // namespace kestrel
