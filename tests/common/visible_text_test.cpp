#include "common/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlar {
namespace {

TEST(VisibleText, ControlsAndInvalidBytesComeOutVisible) {
  struct Case {
    std::string bytes;
    std::string logged;
  };
  const Case cases[] = {
      // Text that cannot steer a terminal stays as it is, UTF-8 included.
      {"fault (executarSolicitacao): CPF não consta",
       "fault (executarSolicitacao): CPF não consta"},
      {"", ""},
      // Line breaks and tabs: one line per entry, nothing forged after it.
      {"a\nquenlar-homolog: forged", "a\\nquenlar-homolog: forged"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      // The backslash itself, so that an escape cannot be faked.
      {"C:\\x41", "C:\\\\x41"},
      // Other C0 controls and DEL: escape sequences, bells, backspaces.
      {"\x1b[2J\x07\x08\x7f", "\\x1b[2J\\x07\\x08\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      // C1 controls, U+0080 to U+009F (CSI is U+009B); U+00A0 is not one.
      {"\xc2\x9b"
       "2J\xc2\x80\xc2\x9f\xc2\xa0",
       "\\u009b2J\\u0080\\u009f\xc2\xa0"},
      // The two non-characters no XML document may hold; U+FFFD is a character.
      {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\ufffe\\uffff\xef\xbf\xbd"},
      // Bytes that are no UTF-8: each shown by its value.
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},
      {"\xe2\x82", "\\xe2\\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible_text(c.bytes), c.logged) << c.logged;
}

}  // namespace
}  // namespace quenlar
