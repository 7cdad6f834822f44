// The masked fields: what they show, what they read, and how a saved text
// fits them.
#include "console/window/masked_edit.h"

#include <gtest/gtest.h>

#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/edit_mask.h"
#include "qt_application.h"

namespace quenlar {
namespace {

// Up to the first semicolon, 0 is a digit place and a backslash makes the next character a
// literal. The 1 keeps the literals in the text read, and the last part is the character shown for
// a blank place.
constexpr const char* kCnpjMask = "00\\.000\\.000\\/0000\\-00;1;_";
constexpr const char* kCpfMask = "000\\.000\\.000\\-00;1;_";

class MaskedEditTest : public ::testing::Test {
 protected:
  // Qt needs its application object before a widget is made, so it is set up ahead of the suite's
  // first test.
  static void SetUpTestSuite() { ensure_application(); }
};

TEST_F(MaskedEditTest, UntouchedFieldsShowUnderscoresAndReadLiteralsWithBlanks) {
  MaskedEdit cnpj(kCnpjMask);
  MaskedEdit cpf(kCpfMask);
  EXPECT_EQ(cnpj.displayText().toStdString(), "__.___.___/____-__");
  // The underscore belongs to the display alone; the text read has a blank in each open place, so
  // its length stays the same: 14 digits and 4 literals make 18 for the CNPJ, 11 and 3 make 14 for
  // the CPF.
  EXPECT_EQ(cnpj.field_text(), "  .   .   /    -  ");
  EXPECT_EQ(cpf.displayText().toStdString(), "___.___.___-__");
  EXPECT_EQ(cpf.field_text(), "   .   .   -  ");
  EXPECT_EQ(cnpj.maxLength(), 18);
  EXPECT_EQ(cpf.maxLength(), 14);
}

struct TypingCase {
  const char* mask;
  const char* keys;
  const char* display;
  const char* text;
};

// In "a1b2 c3" the letters and the blank are refused and 1, 2, 3 land as 12.3; in "12.3" the typed
// dot meets the literal and takes no digit place. Digits past the last place are dropped.
TEST_F(MaskedEditTest, TypingFillsDigitsPastTheLiteralsAndRefusesOtherCharacters) {
  const std::vector<TypingCase> cases{
      {kCnpjMask, "12345678000195", "12.345.678/0001-95", "12.345.678/0001-95"},
      {kCnpjMask, "123", "12.3__.___/____-__", "12.3  .   /    -  "},
      {kCnpjMask, "a1b2 c3", "12.3__.___/____-__", "12.3  .   /    -  "},
      {kCnpjMask, "12.3", "12.3__.___/____-__", "12.3  .   /    -  "},
      {kCnpjMask, "123456780001959999", "12.345.678/0001-95", "12.345.678/0001-95"},
      {kCpfMask, "12345678901", "123.456.789-01", "123.456.789-01"},
      {kCpfMask, "1234", "123.4__.___-__", "123.4  .   -  "},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.keys);
    MaskedEdit edit(c.mask);
    edit.setFocus();
    // Typing starts at the first place, wherever the focus left the cursor.
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, QString::fromLatin1(c.keys));
    EXPECT_EQ(edit.displayText().toStdString(), c.display);
    EXPECT_EQ(edit.field_text(), c.text);
  }
}

TEST_F(MaskedEditTest, DigitsTypedAfterAClickAnywhereInTheEmptyFieldFillItFromItsStart) {
  MaskedEdit edit(kCnpjMask);
  edit.resize(200, 21);
  edit.show();
  // Positions from the left edge to near the right end of the 200 pixel field, on and past the
  // shown mask.
  for (const int x : {2, 60, 100, 190}) {
    SCOPED_TRACE(x);
    edit.set_field_text("");
    QTest::mouseClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    QTest::keyClicks(&edit, QStringLiteral("11222333000181"));
    EXPECT_EQ(edit.displayText().toStdString(), "11.222.333/0001-81");
  }
  // Partly filled: a click past the digits goes on from the first blank.
  edit.set_field_text("11.222");
  QTest::mouseClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(190, 10));
  // Five digits are there and eight are typed, so 13 of 14 places are filled and the last stays
  // open.
  QTest::keyClicks(&edit, QStringLiteral("33300018"));
  EXPECT_EQ(edit.displayText().toStdString(), "11.222.333/0001-8_");
}

struct FitCase {
  const char* mask;
  std::string saved;
  const char* display;
  const char* text;
};

// A saved text is lined up by its literals, not by its length. "1.345.678/0001-9" has lost the
// blanks at both ends, so the lone 1 goes to the second place of its group and the 9 to the first
// place of the last: "_1.345.678/0001-9_". A character that is no digit leaves its own place
// blank, as in "12a.456.789-01".
TEST_F(MaskedEditTest, SavedTextsFitTheMask) {
  const std::vector<FitCase> cases{
      // As written by a run.
      {kCnpjMask, "12.345.678/0001-95", "12.345.678/0001-95", "12.345.678/0001-95"},
      {kCnpjMask, "  .   .   /    -  ", "__.___.___/____-__", "  .   .   /    -  "},
      {kCpfMask, "123.456.789-01", "123.456.789-01", "123.456.789-01"},
      {kCpfMask, "   .   .   -  ", "___.___.___-__", "   .   .   -  "},
      // Partly filled: every digit stays at its own position.
      {kCnpjMask, "12.3  .   /    -  ", "12.3__.___/____-__", "12.3  .   /    -  "},
      {kCnpjMask, "1 .3 5.   /   1-9 ", "1_.3_5.___/___1-9_", "1 .3 5.   /   1-9 "},
      {kCpfMask, "   .456.   -01", "___.456.___-01", "   .456.   -01"},
      // As read back from the settings file, without the blanks around the value.
      {kCnpjMask, ".   .   /    -", "__.___.___/____-__", "  .   .   /    -  "},
      {kCnpjMask, ".345.678/0001-95", "__.345.678/0001-95", "  .345.678/0001-95"},
      {kCnpjMask, "1.345.678/0001-9", "_1.345.678/0001-9_", " 1.345.678/0001-9 "},
      {kCpfMask, ".   .   -", "___.___.___-__", "   .   .   -  "},
      {kCpfMask, "23.456.789-0", "_23.456.789-0_", " 23.456.789-0 "},
      // Bare digits take the literals in.
      {kCnpjMask, "12345678000195", "12.345.678/0001-95", "12.345.678/0001-95"},
      {kCpfMask, "12345678901", "123.456.789-01", "123.456.789-01"},
      {kCpfMask, "1234", "123.4__.___-__", "123.4  .   -  "},
      // Nothing, too much, or what is no digit.
      {kCnpjMask, "", "__.___.___/____-__", "  .   .   /    -  "},
      {kCpfMask, "123.456.789-0123", "123.456.789-01", "123.456.789-01"},
      {kCpfMask, "abc.def.ghi-jk", "___.___.___-__", "   .   .   -  "},
      {kCpfMask, "12a.456.789-01", "12_.456.789-01", "12 .456.789-01"},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE("\"" + c.saved + "\"");
    MaskedEdit edit(c.mask);
    // The field starts out full, so a digit that the saved text does not replace would show up,
    // above all in the empty case.
    edit.setText(QStringLiteral("99999999999999"));
    edit.set_field_text(c.saved);
    EXPECT_EQ(edit.displayText().toStdString(), c.display);
    EXPECT_EQ(edit.field_text(), c.text);
    // Filling in a saved text must not count as an edit by the user.
    EXPECT_FALSE(edit.isModified());
  }
}

TEST(EditMask, KnowsOnlyItsNotation) {
  // Qt's 9 allows a digit without requiring one, so a partly filled field is still acceptable to
  // Qt.
  EXPECT_EQ(EditMask(kCnpjMask).qt_input_mask(), "99.999.999/9999-99;_");
  // A is a mask letter in Qt too, so it keeps its backslash; the dot, slash and hyphen need none.
  EXPECT_EQ(EditMask("0\\A0;0;*").qt_input_mask(), "9\\A9;*");
  // With 0 in the middle part the literals are left out: the hyphen goes, and the underscore is
  // read as a blank.
  EXPECT_EQ(EditMask("00-00;0;_").field_text("12-3_"), "123 ");
  // The faults are a middle part other than 0 or 1, a blank of two characters, and a backslash
  // with nothing after it.
  for (const char* bad : {"00;2;_", "00;1;__", "00\\"}) {
    EXPECT_THROW(EditMask{bad}, std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace quenlar
