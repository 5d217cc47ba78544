// The password digest, the auxiliary-password cut and the shape of new pass
// codes: the pieces of login handling that need no database.
#include <gtest/gtest.h>

#include "controller/UConexao_VEX_Server.h"

using korvan::controller::CortarSenhaAux;
using korvan::controller::SenhaMD5;

TEST(SenhaMD5, OneBytePerUtf16UnitAndUpperCaseHex) {
  struct Case {
    const char* senha;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"segredo", "40847951488F9395F242F30ED27CDC47"},
      // Every unit beyond 127 counts as '?': these all hash as "p?ss".
      {"p?ss", "F20540FDB360BA9E744CFDCE0E5BDD79"},
      {"pãss", "F20540FDB360BA9E744CFDCE0E5BDD79"},
      {"p\u20ACss", "F20540FDB360BA9E744CFDCE0E5BDD79"},
      {"p\xFFss", "F20540FDB360BA9E744CFDCE0E5BDD79"},  // not UTF-8: one replacement character
      // Beyond the BMP: two units, two question marks.
      {"p\U0001F600ss", "838E66C9C0CCDBB1515470B273594186"},
  };
  for (const Case& c : cases) EXPECT_EQ(SenhaMD5(c.senha), c.digest) << c.senha;
}

TEST(CortarSenhaAux, CutsTheEndWhereverTheAuxiliaryPasswordOccurs) {
  struct Case {
    const char* senha;
    const char* aux;
    const char* result;
  } cases[] = {
      {"segredo aux9", "", "segredo aux9"},
      {"segredo", "aux9", "segredo"},
      {"segredo-AUX9", "aux9", "segredo-AUX9"},  // letter case counts
      {"segredo aux9", "aux9", "segredo"},
      {"aux9segredo!", "aux9", "aux9seg"},  // not at the end: the end goes all the same
      {"aux9", "aux9", ""},
      {"xaux9", "aux9", ""},
      {"ação-aux9", "aux9", "ação"},
      {"\U0001F600x-aux9", "aux9", "\U0001F600x"},  // lengths in UTF-16 units
  };
  for (const Case& c : cases)
    EXPECT_EQ(CortarSenhaAux(c.senha, c.aux), c.result) << c.senha << " / " << c.aux;
  // A cut through a surrogate pair leaves half a character, which the digest
  // counts as one '?' as it would have counted the unit itself.
  EXPECT_EQ(SenhaMD5(CortarSenhaAux("a\U0001F600aux", "aux")), "771D1F0F5E79495265522D3392FFBADB");
}

// Whether `text` has the shape: 'X' an upper-case hex digit, 'V' one of 8, 9,
// A, B (a random GUID's variant), anything else itself.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (shape[i] == 'X'   ? !hex
        : shape[i] == 'V' ? std::string_view("89AB").find(c) == std::string_view::npos
                          : c != shape[i])
      return false;
  }
  return true;
}

TEST(GUIDString, BracedUpperCaseAndNewEachTime) {
  constexpr std::string_view guid = "{XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX}";
  std::string a = GUIDString(), b = GUIDString();
  EXPECT_TRUE(HasShape(a, guid)) << a;
  EXPECT_TRUE(HasShape(b, guid)) << b;
  EXPECT_FALSE(HasShape("{" + a.substr(1, 36) + "]", guid));
  EXPECT_FALSE(HasShape(a.substr(0, 37), guid));
  EXPECT_NE(a, b);
}

TEST(NewPassCode, ThirtyCharactersInGroupsOfEightFourFourFourSix) {
  constexpr std::string_view shape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXX";
  TConexaoVex oVex;  // needs no connection
  std::string a = oVex.NewPassCode(), b = oVex.NewPassCode();
  EXPECT_EQ(a.size(), 30u);
  EXPECT_TRUE(HasShape(a, shape)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(oVex.Conn, nullptr);
}
