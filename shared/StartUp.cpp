#include "StartUp.h"

#include "UConstantes.h"
#include "UGlobalComuns.h"

namespace korvan {

void RunSharedStartUp() {
  InitConstantes();
  InitGlobalComuns();
}

}  // namespace korvan
