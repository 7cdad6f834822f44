#include "console/window/masked_edit.h"

namespace quenlar {

MaskedEdit::MaskedEdit(std::string_view mask, QWidget* parent) : QLineEdit(parent), mask_(mask) {
  setInputMask(QString::fromStdString(mask_.qt_input_mask()));
}

std::string MaskedEdit::field_text() const { return mask_.field_text(displayText().toStdString()); }

void MaskedEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || hasSelectedText()) return;
  const auto caret =
      mask_.clicked(displayText().toStdString(), static_cast<std::size_t>(cursorPosition()));
  setCursorPosition(static_cast<int>(caret));
}

void MaskedEdit::set_field_text(std::string_view text) {
  const std::string fitted = mask_.fit(text);
  // QLineEdit::setText closes up the gaps of a text with unfilled positions
  // between digits, so a gap-free text goes in whole and any other digit by
  // digit at its own position.
  const auto last_digit = fitted.find_last_of("0123456789");
  const auto first_gap = fitted.find(' ');
  if (last_digit == std::string::npos || first_gap == std::string::npos || first_gap > last_digit) {
    setText(QString::fromStdString(fitted.substr(0, first_gap)));
    return;
  }
  setText(QString());
  for (std::size_t i = 0; i <= last_digit; ++i) {
    if (fitted[i] < '0' || fitted[i] > '9') continue;
    setCursorPosition(static_cast<int>(i));
    insert(QString(QChar(fitted[i])));
  }
  setCursorPosition(0);
  setModified(false);
}

}  // namespace quenlar
