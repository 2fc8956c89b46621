// A test driver that exports only VInitial, VRelease, VConnect and VDisconnect: every
// other call routed to it must answer as refused.
#include <cstdint>

#include "holvex_driver.h"
#include "holvex/tests/drivers/driver_log.h"

using testdriver::logCall;
using testdriver::Text;

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t VInitial(VArg w, VArg a2, VArg a3, VArg a4) {
  logCall("VInitial", w, a2, a3, a4);
  return 1;
}
EXPORT int32_t VRelease() {
  logCall("VRelease");
  return 1;
}
EXPORT int32_t VConnect(VArg ch, VArg, VArg m, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg,
                        VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg) {
  logCall("VConnect", ch, Text{m});
  return 55;
}
EXPORT int32_t VDisconnect(VArg ch) {
  logCall("VDisconnect", ch);
  return 1;
}
