// Masks in edit-mask notation, as the credential fields use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenlar {

// A mask such as "00\.000\.000\/0000\-00;1;_": "0" is a required digit, a
// character behind a backslash or any other character is a literal; ";1" keeps
// the literals in the field's text (";0" drops them) and the last field names
// the character shown for an unfilled position. Raises std::invalid_argument
// for notation it does not know.
class EditMask {
 public:
  explicit EditMask(std::string_view notation);

  // The number of positions the field shows.
  std::size_t size() const { return slots_.size(); }
  char blank() const { return blank_; }
  // The same mask in QLineEdit::inputMask notation.
  std::string qt_input_mask() const;

  // The field's text from what it shows: literals kept (when the mask keeps
  // them), a blank for every position that holds no digit.
  std::string field_text(std::string_view display) const;

  // A text fitted to the mask, one character per position: literals, digits
  // and a blank for each unfilled position. The text is read from its start
  // along the mask: a literal position takes the mask's literal and consumes
  // the text's next character when it is that literal; a digit position
  // consumes the next character and keeps it when it is a digit. What is left
  // of the text past the mask is dropped. A text whose first occurrence of the
  // mask's first literal stands left of that literal's place gets blanks in
  // front first, since the settings file drops the blanks around a value. So
  // "12.345.678/0001-95", "12345678000195", the untouched "  .   .   /    -  "
  // and its trimmed ".   .   /    -" all come back as they were typed.
  std::string fit(std::string_view text) const;

  // What the field shows for a text: the text fitted to the mask, with the
  // blank character at every unfilled position.
  std::string shown(std::string_view text) const;

  // What a field shows after an edit, and where its caret stands then.
  struct Edited {
    std::string shown;
    std::size_t caret;
  };
  // Typing over the selection [from, to) of what the field shows: the selected
  // digit positions are emptied, then each typed digit fills the next digit
  // position at or after the caret, and the caret moves past it and past the
  // literals behind it. A typed character that is the literal at the caret
  // steps over it; any other character is refused. Digits beyond the last
  // position are dropped.
  Edited type(std::string_view shown, std::size_t from, std::size_t to,
              std::string_view typed) const;
  // Backspace: a selection is emptied; without one, the digit position before
  // the caret is emptied, stepping back over literals, and the caret goes there.
  Edited erase_back(std::string_view shown, std::size_t from, std::size_t to) const;
  // Where a click at position puts the caret: no further than the first digit
  // position still to fill, so that digits typed after a click anywhere in an
  // empty or partly filled field fill it from there. A click among the filled
  // positions, or into a full field, stays where it is.
  std::size_t clicked(std::string_view shown, std::size_t position) const;
  // Delete: a selection is emptied; without one, the digit position at or
  // after the caret is emptied, and the caret stays.
  Edited erase_forward(std::string_view shown, std::size_t from, std::size_t to) const;

 private:
  struct Slot {
    bool digit;
    char literal;
  };
  // shown cut or filled up to the mask's size, the selected digit positions emptied.
  std::string cleared(std::string_view shown, std::size_t from, std::size_t to) const;
  // The caret moved forward past literals, to the next digit position or the end.
  std::size_t skip_literals(std::size_t caret) const;

  std::vector<Slot> slots_;
  bool keep_literals_ = true;
  char blank_ = '_';
};

}  // namespace quenlar
