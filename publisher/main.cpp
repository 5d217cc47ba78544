// korvan-publish (KorvanPublish.exe): the entry of the publishing tool.
#include "platform/Console.h"
#include "publisher/Command.h"

int main(int argc, char** argv) {
  plat::console::UseUtf8Output();
  return korvan::publisher::RunCommand(plat::console::Arguments(argc, argv));
}
