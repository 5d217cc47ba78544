#pragma once

namespace korvan {

// The start-up sections of the shared units, in their order, before anything
// of the main window exists: the database-layer globals, the registered window
// messages, the data folders. None shows a message and none stops the start.
void RunSharedStartUp();

}  // namespace korvan
