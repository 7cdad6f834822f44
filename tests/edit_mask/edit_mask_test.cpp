// The mask's editing, without any toolkit: what a field shows after keys,
// and where its caret stands.
#include "console/edit_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlar {
namespace {

const EditMask kCnpj("00\\.000\\.000\\/0000\\-00;1;_");
const EditMask kCpf("000\\.000\\.000\\-00;1;_");

enum class Key { Type, Back, Delete };

struct EditCase {
  const EditMask& mask;
  const char* shown;
  std::size_t from, to;
  Key key;
  const char* typed;
  const char* after;
  std::size_t caret;
};

TEST(EditMaskEditing, KeysChangeOnlyDigitPositions) {
  const std::vector<EditCase> cases{
      // Typing at the start, over literals, past the end.
      {kCpf, "___.___.___-__", 0, 0, Key::Type, "1234", "123.4__.___-__", 5},
      {kCpf, "___.___.___-__", 3, 3, Key::Type, "9", "___.9__.___-__", 5},
      {kCpf, "123.456.789-01", 14, 14, Key::Type, "5", "123.456.789-01", 14},
      {kCpf, "___.___.___-__", 0, 0, Key::Type, "x.1", "1__.___.___-__", 1},
      {kCnpj, "__.___.___/____-__", 0, 0, Key::Type, "12.3", "12.3__.___/____-__", 4},
      // A selection is emptied first, whichever way it was made.
      {kCpf, "123.456.789-01", 11, 4, Key::Type, "9", "123.9__.___-01", 5},
      {kCpf, "123.456.789-01", 0, 14, Key::Back, "", "___.___.___-__", 0},
      {kCpf, "123.456.789-01", 2, 6, Key::Delete, "", "12_.__6.789-01", 2},
      // Backspace steps back over literals; at the start it does nothing.
      {kCpf, "123.4__.___-__", 4, 4, Key::Back, "", "12_.4__.___-__", 2},
      {kCpf, "123.4__.___-__", 0, 0, Key::Back, "", "123.4__.___-__", 0},
      // Delete empties the next digit position and the caret stays.
      {kCpf, "123.456.789-01", 3, 3, Key::Delete, "", "123._56.789-01", 3},
      {kCpf, "123.456.789-01", 14, 14, Key::Delete, "", "123.456.789-01", 14},
      // A shown text of the wrong length or with stray characters is mended.
      {kCpf, "12", 2, 2, Key::Type, "3", "123.___.___-__", 4},
      {kCpf, "1a3.456.789-01x", 0, 0, Key::Delete, "", "__3.456.789-01", 0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " [" + std::to_string(c.from) + "," + std::to_string(c.to) +
                 ") " + c.typed);
    const EditMask::Edited edited = c.key == Key::Type ? c.mask.type(c.shown, c.from, c.to, c.typed)
                                    : c.key == Key::Back
                                        ? c.mask.erase_back(c.shown, c.from, c.to)
                                        : c.mask.erase_forward(c.shown, c.from, c.to);
    EXPECT_EQ(edited.shown, c.after);
    EXPECT_EQ(edited.caret, c.caret);
  }
}

struct ClickCase {
  const EditMask& mask;
  const char* shown;
  std::size_t clicked;
  std::size_t caret;
};

TEST(EditMaskEditing, AClickGoesNoFurtherThanTheFirstPositionToFill) {
  const std::vector<ClickCase> cases{
      // An empty field: anywhere means its start.
      {kCnpj, "__.___.___/____-__", 0, 0},
      {kCnpj, "__.___.___/____-__", 7, 0},
      {kCnpj, "__.___.___/____-__", 18, 0},
      // Partly filled: past the digits means the first blank; among them stays.
      {kCnpj, "12.3__.___/____-__", 12, 4},
      {kCnpj, "12.3__.___/____-__", 1, 1},
      {kCpf, "12_.4__.___-__", 6, 2},
      // Full: where it was clicked.
      {kCpf, "123.456.789-01", 6, 6},
      {kCpf, "123.456.789-01", 14, 14},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " at " + std::to_string(c.clicked));
    EXPECT_EQ(c.mask.clicked(c.shown, c.clicked), c.caret);
  }
}

TEST(EditMaskEditing, FourteenDigitsTypedAfterAClickAnywhereGiveTheWholeCnpj) {
  const std::string empty = kCnpj.shown("");
  for (std::size_t at = 0; at <= empty.size(); ++at) {
    SCOPED_TRACE(at);
    const std::size_t caret = kCnpj.clicked(empty, at);
    EXPECT_EQ(kCnpj.type(empty, caret, caret, "11222333000181").shown, "11.222.333/0001-81");
  }
}

TEST(EditMaskEditing, ShownTextIsTheFittedTextWithTheBlankCharacter) {
  EXPECT_EQ(kCnpj.shown(""), "__.___.___/____-__");
  EXPECT_EQ(kCnpj.shown(".345.678/0001-95"), "__.345.678/0001-95");
  EXPECT_EQ(kCpf.shown("12345678901"), "123.456.789-01");
  EXPECT_EQ(kCpf.field_text(kCpf.shown("1234")), "123.4  .   -  ");
}

}  // namespace
}  // namespace quenlar
