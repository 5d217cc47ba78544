// The encodings the text files rely on.
#include <gtest/gtest.h>

#include <string>

#include "platform/Encoding.h"
#ifdef _WIN32
#include "platform/win32/Wide.h"
#endif

namespace {

using namespace std::string_literals;

TEST(Encoding, Utf8AndUtf16) {
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string utf16 = u"A\u00E9\u20AC\U0001F600";
  EXPECT_EQ(plat::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(plat::Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(plat::Utf8ToUtf16(""), u"");
  EXPECT_EQ(plat::Utf8ToUtf16("a\0b"s), u"a\0b"s);
}

TEST(Encoding, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(plat::Utf8ToUtf16("a\xFF"
                              "b"),
            u"a\uFFFDb");
  EXPECT_EQ(plat::Utf8ToUtf16("\xC3"), u"\uFFFD");  // cut short
  EXPECT_EQ(plat::Utf8ToUtf16("\xE2\x82"
                              "A"),
            u"\uFFFDA");
  // Overlong forms, encoded surrogates, values past U+10FFFF: how many
  // replacement characters each gives differs between converters, but nothing
  // of it may come through as a character.
  for (const std::string bad : {"\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    const std::u16string wide = plat::Utf8ToUtf16("<" + bad + ">");
    ASSERT_GE(wide.size(), 3u) << bad;
    EXPECT_EQ(wide.front(), u'<');
    EXPECT_EQ(wide.back(), u'>');
    EXPECT_EQ(wide.find_first_not_of(u'\uFFFD', 1), wide.size() - 1) << bad;
  }
  EXPECT_EQ(plat::Utf16ToUtf8(u"a\xD800"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(plat::Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(Encoding, AnsiCodePageIsWindows1252) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string wide = plat::Utf8ToUtf16(plat::AnsiToUtf8(all));
  ASSERT_EQ(wide.size(), 255u);
  const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int b = 1; b < 256; ++b) {
    const char16_t expected = b >= 0x80 && b <= 0x9F ? high[b - 0x80] : static_cast<char16_t>(b);
    EXPECT_EQ(wide[b - 1], expected) << "byte " << b;
  }
  EXPECT_EQ(plat::Utf8ToAnsi(plat::AnsiToUtf8(all)), all);
}

TEST(Encoding, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // A character beyond the first plane is two UTF-16 units, so two marks.
  EXPECT_EQ(plat::Utf8ToAnsi("\xE4\xB8\xAD"
                             "a\xF0\x9F\x98\x80"
                             "b"),
            "?a??b");
  EXPECT_EQ(plat::Utf8ToAnsi("\xC4\x80"), "?");  // A with macron: no look-alike
}

#ifdef _WIN32
TEST(Encoding, WidenAndNarrow) {
  EXPECT_EQ(plat::Widen("C:\\Korvan\\\xC3\xA9"), L"C:\\Korvan\\\u00E9");
  EXPECT_EQ(plat::Narrow(L"\u20AC"), "\xE2\x82\xAC");
}
#endif

}  // namespace
