/*
 * Runs the three shared start-up sections in a fixed order: server globals, then messages, then
 * data folders.
 */
#include "shared/StartUp.h"

#include "shared/UConstantes.h"
#include "shared/UGlobalComuns.h"
#include "shared/UServerGlobals.h"

namespace korvan {

void RunSharedStartUp() {
  InitServerGlobals();
  InitConstantes();
  InitGlobalComuns();
}

}  // namespace korvan
