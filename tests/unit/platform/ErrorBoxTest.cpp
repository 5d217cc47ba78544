#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/Window.h"

TEST(ErrorBox, AppendsAFullStopWhenTheLastCharacterLiesAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"Access denied", "Access denied."},
      {"Done.", "Done."},
      {"Path C:\\x\\", "Path C:\\x\\."},
      {"Value -", "Value -"},  // '-' lies below '.'
      {"Value ,", "Value ,"},
      {"Falhou: ação", "Falhou: ação."},
      {"Size 42", "Size 42."},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::ui::app::ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
  using V = std::vector<std::string>;
  EXPECT_EQ(plat::SplitCommandLine(""), V{});
  // The replacer's parameters: unquoted, two blanks between the paths.
  EXPECT_EQ(plat::SplitCommandLine(
                "C:\\A B\\KorvanZentaro.exe  C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe"),
            (V{"C:\\A", "B\\KorvanZentaro.exe", "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe"}));
  EXPECT_EQ(plat::SplitCommandLine("\"a b\" c"), (V{"a b", "c"}));
  EXPECT_EQ(plat::SplitCommandLine("a\\\\\"b c\" d"), (V{"a\\b c", "d"}));
  EXPECT_EQ(plat::SplitCommandLine("a\\\"b"), (V{"a\"b"}));
  EXPECT_EQ(plat::SplitCommandLine("x\\y\\"), (V{"x\\y\\"}));
}
