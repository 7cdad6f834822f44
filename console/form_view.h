// What the run and the phases need from the window: its controls, the status
// bar, the two message boxes, the message pump, the sleep and closing.
#pragma once

#include <chrono>
#include <string>

namespace quenlar {

// The controls the logic reads or fills, by their designer names.
enum class Control {
  RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5,
  RadioButton11, RadioButton12, RadioButton13, RadioButton14, RadioButton15,
  EdtCNPJ, EdtLoginFarma, EdtSenhaFarma, EdtCPFVendedor, EdtSenhaVendedor,
  CheckBox1,
};

class FormView {
 public:
  virtual ~FormView() = default;

  // A control's text: an edit's text (a masked edit's with its literals and a
  // blank for every unfilled position), a radio button's or check box's caption.
  virtual std::string text(Control control) const = 0;
  // Fills an edit; a masked edit fits the text to its mask.
  virtual void set_text(Control control, const std::string& text) = 0;
  // Whether a radio button is selected or the check box ticked.
  virtual bool checked(Control control) const = 0;

  // The text of the status bar's one panel.
  virtual void set_status(const std::string& text) = 0;
  // The message box: modal, one OK button; returns when the operator closes it.
  virtual void show_message(const std::string& text) = 0;
  // The default error display, with the text already after the display's rule.
  virtual void show_error(const std::string& text) = 0;
  // Lets pending events through (repaints, clicks, key strokes).
  virtual void process_messages() = 0;
  // Blocks for the given time without letting events through.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Closes the window, which ends the program.
  virtual void close() = 0;
};

}  // namespace quenlar
