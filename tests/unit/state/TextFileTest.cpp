/*
 * Checks the text layer used by the state files. DecodeText picks the encoding from a leading
 * byte-order mark, falls back to the ANSI code page, and splits the content into lines held as
 * UTF-8. EncodeText takes lines together with an encoding and writes them back in that encoding,
 * each line ending in CR LF. The two share the TextLines shape, so a file can be written back in
 * the encoding it was read with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/state/TextFile.h"

namespace {

using korvan::state::DecodeText;
using korvan::state::EncodeText;
using korvan::state::TextEncoding;
using korvan::state::TextLines;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// One row: the raw file bytes, and the encoding and lines DecodeText must report for them.
struct Case {
  const char* name;
  std::string bytes;
  TextEncoding encoding;
  Lines lines;
};

// CR LF, a lone LF and a lone CR each end a line, and a final break adds no empty line. CR CR LF
// and LF CR each leave an empty line in between. A NUL ends the text wherever it falls; in UTF-16
// that takes a whole zero unit, not just a zero byte. An odd trailing byte in UTF-16 is dropped,
// an invalid UTF-8 byte is replaced, and a mark that is not at the start is read as ANSI text.
TEST(TextFileDecode, Table) {
  const Case cases[] = {
      {"zero bytes", "", TextEncoding::Ansi, {}},
      {"only CR LF", "\r\n", TextEncoding::Ansi, {""}},
      {"only LF", "\n", TextEncoding::Ansi, {""}},
      {"only CR", "\r", TextEncoding::Ansi, {""}},
      {"no final break", "42", TextEncoding::Ansi, {"42"}},
      {"CR LF", "42\r\n7\r\n", TextEncoding::Ansi, {"42", "7"}},
      {"lone LF", "42\n7\n", TextEncoding::Ansi, {"42", "7"}},
      {"lone CR", "42\r7\r", TextEncoding::Ansi, {"42", "7"}},
      {"mixed", "a\r\nb\nc\rd", TextEncoding::Ansi, {"a", "b", "c", "d"}},
      {"CR CR LF", "a\r\r\nb", TextEncoding::Ansi, {"a", "", "b"}},
      {"LF CR", "a\n\rb", TextEncoding::Ansi, {"a", "", "b"}},
      {"two final breaks", "a\r\n\r\n", TextEncoding::Ansi, {"a", ""}},
      {"blanks kept", "  42 \r\n", TextEncoding::Ansi, {"  42 "}},
      {"NUL ends text", "42\0\r\n7\r\n"s, TextEncoding::Ansi, {"42"}},
      {"NUL first",
       "\0"
       "42\r\n"s,
       TextEncoding::Ansi,
       {}},
      {"ANSI code page", "\x80\xE9\x9F", TextEncoding::Ansi, {"\xE2\x82\xAC\xC3\xA9\xC5\xB8"}},
      {"UTF-8 mark only", "\xEF\xBB\xBF", TextEncoding::Utf8Bom, {}},
      {"UTF-8",
       "\xEF\xBB\xBF"
       "42\r\n\xC3\xA9\r\n",
       TextEncoding::Utf8Bom,
       {"42", "\xC3\xA9"}},
      {"UTF-8 NUL",
       "\xEF\xBB\xBF"
       "4\0"
       "2"s,
       TextEncoding::Utf8Bom,
       {"4"}},
      {"UTF-8 invalid byte",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b",
       TextEncoding::Utf8Bom,
       {"a\xEF\xBF\xBD"
        "b"}},
      {"UTF-8 mark not at start", "x\xEF\xBB\xBF", TextEncoding::Ansi, {"x\xC3\xAF\xC2\xBB\xC2\xBF"}},
      {"UTF-16 LE",
       "\xFF\xFE"
       "4\0"
       "2\0"
       "\r\0\n\0"
       "7\0"s,
       TextEncoding::Utf16LE,
       {"42", "7"}},
      {"UTF-16 BE",
       "\xFE\xFF"
       "\0"
       "4"
       "\0"
       "2"
       "\0\n"
       "\0"
       "7"s,
       TextEncoding::Utf16BE,
       {"42", "7"}},
      {"UTF-16 LE zero byte is no NUL",
       "\xFF\xFE"
       "\0\x01"
       "A\0"s,
       TextEncoding::Utf16LE,
       {"\xC4\x80"
        "A"}},
      {"UTF-16 LE NUL unit",
       "\xFF\xFE"
       "4\0"
       "\0\0"
       "2\0"s,
       TextEncoding::Utf16LE,
       {"4"}},
      {"UTF-16 LE odd byte",
       "\xFF\xFE"
       "4\0"
       "2"s,
       TextEncoding::Utf16LE,
       {"4"}},
      {"UTF-16 LE surrogate pair",
       "\xFF\xFE"
       "\x3D\xD8\x00\xDE"s,
       TextEncoding::Utf16LE,
       {"\xF0\x9F\x98\x80"}},
      {"UTF-16 mark only", "\xFE\xFF", TextEncoding::Utf16BE, {}},
  };
  for (const Case& c : cases) {
    const TextLines text = DecodeText(c.bytes);
    EXPECT_EQ(text.Encoding, c.encoding) << c.name;
    EXPECT_EQ(text.Lines, c.lines) << c.name;
  }
}

// Each encoding writes its own mark first and ends every line, the last included, with CR LF. With
// no lines only the mark is written, and a character missing from the ANSI code page becomes a
// question mark.
TEST(TextFileEncode, EachEncodingWithItsMarkAndCrLf) {
  const Lines lines = {"42", "\xC3\xA9"};
  EXPECT_EQ(EncodeText({lines, TextEncoding::Ansi}), "42\r\n\xE9\r\n");
  EXPECT_EQ(EncodeText({lines, TextEncoding::Utf8Bom}),
            "\xEF\xBB\xBF"
            "42\r\n\xC3\xA9\r\n");
  EXPECT_EQ(EncodeText({lines, TextEncoding::Utf16LE}),
            "\xFF\xFE"
            "4\0"
            "2\0\r\0\n\0\xE9\0\r\0\n\0"s);
  EXPECT_EQ(EncodeText({lines, TextEncoding::Utf16BE}),
            "\xFE\xFF"
            "\0"
            "4\0"
            "2\0\r\0\n\0\xE9\0\r\0\n"s);
  // No line: only the mark, as the file had it.
  EXPECT_EQ(EncodeText({{}, TextEncoding::Utf8Bom}), "\xEF\xBB\xBF");
  EXPECT_EQ(EncodeText({{}, TextEncoding::Ansi}), "");
  // A character the ANSI code page lacks.
  EXPECT_EQ(EncodeText({{"\xE4\xB8\xAD"}, TextEncoding::Ansi}), "?\r\n");
}

// For the three Unicode encodings, decoding what was encoded gives back the same encoding and
// lines, including empty lines at both ends and a four-byte UTF-8 character. The ANSI round trip
// uses only characters the code page has, since any other would come back as a question mark.
TEST(TextFileEncode, RoundTripsThroughDecode) {
  const Lines lines = {"", "  x ", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", ""};
  for (TextEncoding e : {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    const TextLines back = DecodeText(EncodeText({lines, e}));
    EXPECT_EQ(back.Encoding, e);
    EXPECT_EQ(back.Lines, lines);
  }
  const Lines ansiLines = {"", "a", "\xE2\x82\xAC\xC3\xA9"};
  EXPECT_EQ(DecodeText(EncodeText({ansiLines, TextEncoding::Ansi})).Lines, ansiLines);
}

}  // namespace
