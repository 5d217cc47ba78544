#include <windows.h>

#include "platform/GuiMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return KorvanGuiMain(); }
