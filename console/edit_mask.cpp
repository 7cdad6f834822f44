/*
 * Parses an edit mask into one slot per shown position, digit or literal, and uses those slots to
 * format, read and edit text. An index means the same position in the slots and in the shown text.
 * No text or caret is stored: each edit takes the shown text and returns a new one with the new
 * caret. Edits start from cleared, which rebuilds the text at full mask length, so digits can then
 * be written by index.
 */
#include "console/edit_mask.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quenlar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters that QLineEdit::inputMask reads as something other than a literal.
constexpr std::string_view kQtMaskMeta = "AaNnXx90DdHhBb#><![]{}\\;";

}  // namespace

EditMask::EditMask(std::string_view notation) {
  const auto fields_at = notation.find(';');
  const std::string_view pattern = notation.substr(0, fields_at);
  if (fields_at != std::string_view::npos) {
    std::string_view fields = notation.substr(fields_at + 1);
    const auto second = fields.find(';');
    const std::string_view keep = fields.substr(0, second);
    // For ";1;_" keep is "1" and the blank is "_". Without these fields the member defaults stand:
    // literals kept, "_" as blank.
    if (keep != "0" && keep != "1") {
      throw std::invalid_argument("Unsupported edit mask: " + std::string(notation));
    }
    keep_literals_ = keep == "1";
    if (second != std::string_view::npos) {
      const std::string_view blank = fields.substr(second + 1);
      if (blank.size() != 1) {
        throw std::invalid_argument("Unsupported edit mask: " + std::string(notation));
      }
      blank_ = blank.front();
    }
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '0') {
      slots_.push_back({true, 0});
    } else if (c == '\\') {
      // The character after the backslash is taken as it is, so an escaped "0" is a literal; a
      // backslash at the end has nothing to escape and raises.
      if (++i == pattern.size()) {
        throw std::invalid_argument("Unsupported edit mask: " + std::string(notation));
      }
      slots_.push_back({false, pattern[i]});
    } else {
      slots_.push_back({false, c});
    }
  }
}

std::string EditMask::qt_input_mask() const {
  std::string mask;
  for (const Slot& slot : slots_) {
    if (slot.digit) {
      // Qt's "9" demands a digit, while its "0" makes one optional. The mask
      // "000\.000\.000\-00;1;_" becomes "999.999.999-99;_".
      mask += '9';
    } else {
      if (kQtMaskMeta.find(slot.literal) != std::string_view::npos) mask += '\\';
      mask += slot.literal;
    }
  }
  mask += ';';
  mask += blank_;
  return mask;
}

std::string EditMask::field_text(std::string_view display) const {
  std::string text;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].digit) {
      // Unfilled positions give a space, not blank_, so the text's length does not depend on how
      // much is filled.
      text += i < display.size() && is_digit(display[i]) ? display[i] : ' ';
    } else if (keep_literals_) {
      text += slots_[i].literal;
    }
  }
  return text;
}

std::string EditMask::fit(std::string_view text) const {
  // The settings file drops the blanks around a value; those in front come
  // back where the mask's first literal stands left of its place.
  std::string padded;
  const auto literal =
      std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.digit; });
  if (literal != slots_.end()) {
    const auto place = static_cast<std::size_t>(literal - slots_.begin());
    // With "." at place 2, the trimmed ".   .   /    -" has it at 0 and gets two blanks in front.
    const auto found = text.find(literal->literal);
    if (found != std::string_view::npos && found < place) {
      padded.assign(place - found, ' ');
      padded += text;
      // text now points into padded, which is why padded is declared outside this block.
      text = padded;
    }
  }

  std::string fitted;
  std::size_t next = 0;
  for (const Slot& slot : slots_) {
    if (!slot.digit) {
      // A missing literal consumes nothing: in "12345678000195" the "3" waits for the next digit
      // position.
      if (next < text.size() && text[next] == slot.literal) ++next;
      fitted += slot.literal;
    } else if (next < text.size()) {
      // A character that is no digit is still consumed, so those after it keep their places:
      // "1x.345" gives "1 .345".
      fitted += is_digit(text[next]) ? text[next] : ' ';
      ++next;
    } else {
      fitted += ' ';
    }
  }
  return fitted;
}

std::string EditMask::shown(std::string_view text) const {
  std::string result = fit(text);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].digit && !is_digit(result[i])) result[i] = blank_;
  }
  return result;
}

std::string EditMask::cleared(std::string_view shown, std::size_t from, std::size_t to) const {
  std::string result;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // A short text counts as blank from its end on. With from equal to to nothing is emptied, and
    // the text is only brought to the mask's form.
    const char c = i < shown.size() ? shown[i] : blank_;
    if (!slots_[i].digit) {
      result += slots_[i].literal;
    } else if ((i >= from && i < to) || !is_digit(c)) {
      result += blank_;
    } else {
      result += c;
    }
  }
  return result;
}

std::size_t EditMask::skip_literals(std::size_t caret) const {
  while (caret < slots_.size() && !slots_[caret].digit) ++caret;
  return caret;
}

EditMask::Edited EditMask::type(std::string_view shown, std::size_t from, std::size_t to,
                                std::string_view typed) const {
  // A selection dragged leftwards may arrive with its ends reversed.
  if (to < from) std::swap(from, to);
  Edited edited{cleared(shown, from, to), std::min(from, slots_.size())};
  for (const char c : typed) {
    if (is_digit(c)) {
      const std::size_t position = skip_literals(edited.caret);
      if (position == slots_.size()) break;
      edited.shown[position] = c;
      // In "00.000", typing "12" from 0 leaves the caret at 3, past the full stop. A full stop
      // typed next is ignored, so punctuated text can be typed or pasted whole.
      edited.caret = skip_literals(position + 1);
    } else if (edited.caret < slots_.size() && !slots_[edited.caret].digit &&
               slots_[edited.caret].literal == c) {
      ++edited.caret;
    }
  }
  return edited;
}

std::size_t EditMask::clicked(std::string_view shown, std::size_t position) const {
  // Only positions left of the click are searched: in "12.___" a click at 5 gives 3, a click at 1
  // stays.
  for (std::size_t i = 0; i < slots_.size() && i < position; ++i) {
    if (slots_[i].digit && (i >= shown.size() || !is_digit(shown[i]))) return i;
  }
  return std::min(position, slots_.size());
}

EditMask::Edited EditMask::erase_back(std::string_view shown, std::size_t from,
                                      std::size_t to) const {
  if (to < from) std::swap(from, to);
  // The cap keeps the slot lookups below within the mask.
  from = std::min(from, slots_.size());
  if (from != to) return {cleared(shown, from, to), from};
  std::size_t position = from;
  while (position > 0 && !slots_[position - 1].digit) --position;
  // Only literals stand before the caret, so no digit is emptied and the caret stays.
  if (position == 0) return {cleared(shown, 0, 0), from};
  return {cleared(shown, position - 1, position), position - 1};
}

EditMask::Edited EditMask::erase_forward(std::string_view shown, std::size_t from,
                                         std::size_t to) const {
  if (to < from) std::swap(from, to);
  from = std::min(from, slots_.size());
  if (from != to) return {cleared(shown, from, to), from};
  // With the caret at 2 in "12.345" the "3" is emptied. Past the last digit position the range
  // lies beyond the slots and nothing is emptied.
  const std::size_t position = skip_literals(from);
  return {cleared(shown, position, position + 1), from};
}

}  // namespace quenlar
