// The window as the headless check shows it: controls answered from the
// command line, every status text and message printed on a line of its own,
// with whatever could steer a terminal made visible.
// It only prints; what the run came to is the form's outcome.
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <ostream>
#include <string>

#include "cli/check_options.h"
#include "common/secret_mask.h"
#include "console/form_view.h"

namespace quenlar {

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
  // An error as the error display shows it. A document that cannot be read
  // prints its parser's text, "Line: N" and its excerpt on lines of their own.
  void show_error(const std::exception& error);
  void process_messages() override;
  void sleep(std::chrono::milliseconds duration) override;
  void close() override;

  bool closed() const { return closed_; }
  // The run's passwords as the fields hold them now, for every output of the run.
  SecretMask secrets() const;

 private:
  void print_line(const std::string& text);

  std::ostream& out_;
  std::map<Control, std::string> fields_;
  std::map<Control, bool> given_;
  int paciente_;
  int medicamento_;
  bool hora_;
  bool closed_ = false;
};

}  // namespace quenlar
