// The same cases run against our reader on Linux and against the system's
// profile functions in the Windows build, so the two are held to one rule.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "tests/support/TempDrive.h"

namespace {

std::string Read(const std::string& content, const char* section, const char* key, const char* def = "?") {
  korvan::testing::TempDrive drive;
  const std::string file = drive.Path("ini-test.ini");
  plat::fs::WriteWholeFile(file, content);
  return plat::ini::ReadString(file, section, key, def);
}

}  // namespace

TEST(Ini, RulesOfTheProfileFunctions) {
  const std::string conf =
      "; comment\r\n"
      "Servidor=outside\r\n"
      "  [ conexao ]  \r\n"
      "  SERVIDOR  =   10.1.2.3 ,1433   \r\n"
      "Usuario=sa\r\n"
      "usuario=second\r\n"
      "Senha=\"  quoted  \"\r\n"
      "Vazio=\r\n"
      "SemIgual\r\n"
      "Meia='only one\r\n"
      "Dentro=a=b\r\n"
      "[Outra]\r\n"
      "Porta=1\r\n"
      "[Conexao]\r\n"
      "Extra=later\n";
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Conexao", "Servidor", "10.1.2.3 ,1433"},  // blanks around name and value dropped
      {"CONEXAO", "usuario", "sa"},               // first key of the name wins
      {"Conexao", "Senha", "  quoted  "},         // one pair of quotes removed
      {"Conexao", "Vazio", ""},
      {"Conexao", "Meia", "'only one"},
      {"Conexao", "Dentro", "a=b"},
      {"Conexao", "Falta", "?"},
      {"Outra", "Porta", "1"},
      {"Nenhuma", "Servidor", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(conf, c.section, c.key), c.expected) << c.key;
}

TEST(Ini, MissingFileGivesTheDefault) {
  korvan::testing::TempDrive drive;
  EXPECT_EQ(plat::ini::ReadString(drive.Path("no-such.ini"), "Conexao", "Servidor", "padrão"), "padrão");
}

TEST(Ini, ByteOrderMarksAndAnsiText) {
  EXPECT_EQ(Read("\xEF\xBB\xBF[Conexao]\nSenha=Ação\n", "Conexao", "Senha"), "Ação");
  EXPECT_EQ(Read("[Conexao]\nSenha=A\xE7\xE3o\n", "Conexao", "Senha"), "Ação");  // Windows-1252
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Conexao]\r\nSenha=xyz\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(Read(utf16, "Conexao", "Senha"), "xyz");
}
