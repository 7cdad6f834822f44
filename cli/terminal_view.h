// The window as the headless check shows it: controls answered from the
// command line, every status text and message printed on a line of its own.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "cli/check_options.h"
#include "console/form_view.h"

namespace quenlar {

// How a run ended, as the exit status tells it.
enum class CheckOutcome { Passed = 0, Refused = 1, Failed = 2 };

class TerminalView : public FormView {
 public:
  TerminalView(const CheckOptions& options, std::ostream& out);

  std::string text(Control control) const override;
  // Fills a credential field unless the command line gave it.
  void set_text(Control control, const std::string& text) override;
  bool checked(Control control) const override;

  void set_status(const std::string& text) override;
  void show_message(const std::string& text) override;
  void show_error(const std::string& text) override;
  void process_messages() override;
  void sleep(std::chrono::milliseconds duration) override;
  void close() override;

  bool error_shown() const { return error_shown_; }
  bool closed() const { return closed_; }
  // What the run that just ended comes to.
  CheckOutcome outcome() const;

 private:
  void print_line(const std::string& text);

  std::ostream& out_;
  std::map<Control, std::string> fields_;
  std::map<Control, bool> given_;
  int paciente_;
  int medicamento_;
  bool hora_;
  std::string last_status_;
  bool success_shown_ = false;
  bool error_shown_ = false;
  bool closed_ = false;
};

}  // namespace quenlar
