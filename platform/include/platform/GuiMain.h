#pragma once
// A window program defines this; the platform's entry point calls it and ends
// the process with its result.
int KorvanGuiMain();
