/*
 * Keeps a text as alternating runs of own and outside words. Constructors, joining and re-marking
 * all add through append, which drops empty text and merges neighbours of one kind, so the order
 * and kind of pieces stay canonical.
 */
#include "common/mixed_text.h"

#include <utility>

namespace quenlar {

MixedText::MixedText(std::string own) { append(own, false); }

MixedText::MixedText(const char* own) { append(own, false); }

MixedText MixedText::outside(std::string text) {
  MixedText made;
  made.append(text, true);
  return made;
}

std::string MixedText::plain() const {
  std::string text;
  for (const Piece& piece : pieces_) text += piece.text;
  return text;
}

MixedText MixedText::marking_outside(std::string_view quoted) const {
  if (quoted.empty()) return *this;
  MixedText marked;
  for (const Piece& piece : pieces_) {
    if (piece.outside) {
      marked.append(piece.text, true);
      continue;
    }
    const std::string_view own = piece.text;
    std::size_t from = 0;
    // Quoting "ab" in an own "xaby" gives own "x", outside "ab", own "y". The search resumes after
    // each match, so matches never overlap.
    for (std::size_t at = own.find(quoted); at != std::string_view::npos;
         at = own.find(quoted, from)) {
      marked.append(own.substr(from, at - from), false);
      marked.append(quoted, true);
      from = at + quoted.size();
    }
    marked.append(own.substr(from), false);
  }
  return marked;
}

MixedText& MixedText::operator+=(const MixedText& more) {
  // Appending to itself would change pieces_ while the loop walks it, so a copy is read instead.
  if (this == &more) {
    const MixedText copy = more;
    return *this += copy;
  }
  for (const Piece& piece : more.pieces_) append(piece.text, piece.outside);
  return *this;
}

void MixedText::append(std::string_view text, bool outside) {
  if (text.empty()) return;
  if (!pieces_.empty() && pieces_.back().outside == outside) {
    pieces_.back().text += text;
  } else {
    pieces_.push_back({std::string(text), outside});
  }
}

}  // namespace quenlar
