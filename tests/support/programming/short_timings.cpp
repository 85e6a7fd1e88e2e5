/*
 * Builds timing sets that keep in-process runs short; fields not set here keep their type's
 * defaults.
 */
#include "support/programming/short_timings.h"

TLanTimings LoopbackLanTimings() {
  TLanTimings t;
  t.replyWaitMs = 2000;
  t.streamTimeoutMs = 2000;
  t.drainFirstMs = 20;
  t.drainNextMs = 5;
  t.connectTimeoutMs = 2000;
  t.rebootCloseWaitMs = 10;
  t.rebootOpenWaitMs = 10;
  t.typeCodeWaitMs = 500;
  // Reports success at once without sending anything.
  t.echoRequest = [](const QString&, int) { return true; };
  return t;
}

TLanTimings ShortLanTimings() {
  TLanTimings t;
  t.replyWaitMs = 800;
  t.streamTimeoutMs = 800;
  t.connectTimeoutMs = 2000;
  // Longer than the 10 ms for scripted devices, since the simulator's devices take time to
  // restart.
  t.rebootCloseWaitMs = 200;
  t.rebootOpenWaitMs = 50;
  t.typeCodeWaitMs = 400;
  t.echoRequest = [](const QString&, int) { return true; };
  return t;
}

TComTimings ShortComTimings() {
  TComTimings timings;
  timings.serial = {500, 500, 500, 100, 1000};
  timings.procedure = {50, 100};
  return timings;
}
