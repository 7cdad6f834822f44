// A text the programs show, in pieces: their own words, and the pieces that
// came from outside (text a server sent, a document's excerpt, an address a
// service description named). Only an outside piece can hold a password: the
// mask (common/secret_mask.h) looks at those alone and leaves the programs'
// own words as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlar {

class MixedText {
 public:
  struct Piece {
    std::string text;
    bool outside = false;

    friend bool operator==(const Piece&, const Piece&) = default;
  };

  MixedText() = default;
  // The programs' own words: a literal or a text they made themselves.
  MixedText(std::string own);  // NOLINT(google-explicit-constructor): own words read as text
  MixedText(const char* own);  // NOLINT(google-explicit-constructor): as above
  // A text that came from outside, whole.
  static MixedText outside(std::string text);

  // The pieces in order; two pieces in a row are never of the same kind, and
  // none is empty.
  const std::vector<Piece>& pieces() const { return pieces_; }
  // The whole text as it reads, nothing masked: for the programs' logic and
  // for exceptions' what(), never for an output.
  std::string plain() const;
  bool empty() const { return pieces_.empty(); }
  // The same text, with every place where its own words quote `quoted` marked
  // as outside text: for an address the programs quote that turns out to have
  // come from a server.
  MixedText marking_outside(std::string_view quoted) const;

  MixedText& operator+=(const MixedText& more);
  friend MixedText operator+(MixedText text, const MixedText& more) { return text += more; }
  // Two texts that read the same, whatever their pieces.
  friend bool operator==(const MixedText& a, const MixedText& b) { return a.plain() == b.plain(); }

 private:
  void append(std::string_view text, bool outside);

  std::vector<Piece> pieces_;
};

}  // namespace quenlar
