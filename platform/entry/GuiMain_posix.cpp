#include "platform/GuiMain.h"

int main() { return KorvanGuiMain(); }
