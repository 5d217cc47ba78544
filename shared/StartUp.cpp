#include "StartUp.h"

#include "UConstantes.h"
#include "UGlobalComuns.h"
#include "UServerGlobals.h"

namespace korvan {

void RunSharedStartUp() {
  InitServerGlobals();
  InitConstantes();
  InitGlobalComuns();
}

}  // namespace korvan
