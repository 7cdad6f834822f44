// A line edit that behaves like an edit with an edit mask.
#pragma once

#include <QLineEdit>
#include <QMouseEvent>
#include <string>
#include <string_view>

#include "console/edit_mask.h"

namespace quenlar {

class MaskedEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit MaskedEdit(std::string_view mask, QWidget* parent = nullptr);

  // Literals kept and a blank for every unfilled position (QLineEdit::text()
  // would drop the unfilled positions instead).
  std::string field_text() const;
  // Fills the field with the text fitted to the mask (EditMask::fit).
  void set_field_text(std::string_view text);

 protected:
  // A click puts the caret no further than the first position still to fill.
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  EditMask mask_;
};

}  // namespace quenlar
