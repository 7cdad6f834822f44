// Texts of mixed origin: the program's own words and the pieces from outside.
#include "common/mixed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlar {
namespace {

using Pieces = std::vector<MixedText::Piece>;

TEST(MixedTextTest, KeepsThePiecesInOrderAndJoinsLikeOnes) {
  const MixedText text =
      "Erro " + MixedText::outside("x") + MixedText::outside("y") + " (" + std::string("500") + ")";
  EXPECT_EQ(text.pieces(), (Pieces{{"Erro ", false}, {"xy", true}, {" (500)", false}}));
  EXPECT_EQ(text.plain(), "Erro xy (500)");
  EXPECT_EQ(text, MixedText("Erro xy (500)"));  // reads the same
  EXPECT_TRUE(MixedText().empty());
  EXPECT_TRUE((MixedText("") + MixedText::outside("")).pieces().empty());
  MixedText twice = MixedText::outside("a");
  twice += twice;
  EXPECT_EQ(twice.pieces(), (Pieces{{"aa", true}}));
}

TEST(MixedTextTest, MarksWhatItsOwnWordsQuoteAsOutside) {
  const MixedText text = "Redirection refused - 'https://h/x' (302) - 'https://h/x'";
  EXPECT_EQ(text.marking_outside("https://h/x").pieces(),
            (Pieces{{"Redirection refused - '", false},
                    {"https://h/x", true},
                    {"' (302) - '", false},
                    {"https://h/x", true},
                    {"'", false}}));
  EXPECT_EQ(text.marking_outside("").pieces(), text.pieces());
  EXPECT_EQ(MixedText::outside("ab").marking_outside("b").pieces(), (Pieces{{"ab", true}}));
}

}  // namespace
}  // namespace quenlar
