// Alone in its file, so that a test build can give the keys of its own.
#include "launcher/storage/TrustedKeys.h"

#include "shared/trust/ProgramKeys.h"

namespace korvan::storage {

// Read from the program's own key block, which a launcher about to hand over
// reads out of the waiting one: what this program checks and what it says it
// checks are one text.
std::vector<std::string> TrustedKeys() { return trust::CompiledInKeys(); }

}  // namespace korvan::storage
