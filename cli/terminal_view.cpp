#include "cli/terminal_view.h"

#include <string_view>
#include <thread>

#include "common/secret_mask.h"
#include "common/visible_text.h"
#include "console/error_text.h"
#include "console/form_layout.h"
#include "console/shown_text.h"
#include "console/test_data.h"
#include "service/soap_errors.h"

namespace quenlar {

TerminalView::TerminalView(const CheckOptions& options, std::ostream& out)
    : out_(out),
      paciente_(options.paciente),
      medicamento_(options.medicamento),
      hora_(options.hora) {
  const std::pair<Control, const std::optional<std::string>*> credentials[] = {
      {Control::EdtCNPJ, &options.cnpj},
      {Control::EdtLoginFarma, &options.login_farmacia},
      {Control::EdtSenhaFarma, &options.senha_farmacia},
      {Control::EdtCPFVendedor, &options.cpf_vendedor},
      {Control::EdtSenhaVendedor, &options.senha_vendedor},
  };
  for (const auto& [control, value] : credentials) {
    given_[control] = value->has_value();
    fields_[control] = value->value_or("");
  }
}

std::string TerminalView::text(Control control) const {
  // The test choices and the check box show their captions.
  const layout::ControlRow& row = layout::row(control);
  if (!row.caption.empty()) return std::string(row.caption);
  const auto it = fields_.find(control);
  return it == fields_.end() ? std::string() : it->second;
}

void TerminalView::set_text(Control control, const std::string& text) {
  const auto given = given_.find(control);
  if (given == given_.end() || given->second) return;
  fields_[control] = text;
}

bool TerminalView::checked(Control control) const {
  if (control == Control::CheckBox1) return hora_;
  for (std::size_t i = 0; i < kTestPatients.size(); ++i) {
    if (kTestPatients[i].control == control) return static_cast<int>(i) + 1 == paciente_;
  }
  for (std::size_t i = 0; i < kTestMedicines.size(); ++i) {
    if (kTestMedicines[i].control == control) return static_cast<int>(i) + 1 == medicamento_;
  }
  return false;
}

void TerminalView::set_status(const std::string& text) { print_line(text); }

void TerminalView::show_message(const std::string& text) { print_line(text); }

void TerminalView::show_error(const std::string& text) { print_line(text); }

void TerminalView::show_error(const std::exception& error) {
  const auto* unreadable = dynamic_cast<const EDOMParseError*>(&error);
  if (unreadable == nullptr || !unreadable->parts()) return display_error(*this, error);
  // Only the parser's text and the excerpt come from outside; the line
  // breaks between them are the message's own.
  const EDOMParseError::Parts& parts = *unreadable->parts();
  print_line(shown_text(*this, MixedText::outside(parts.reason)));
  print_line("Line: " + std::to_string(parts.line));
  print_line(shown_text(*this, error_display_text(MixedText::outside(parts.excerpt))));
}

void TerminalView::process_messages() { out_.flush(); }

void TerminalView::sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void TerminalView::close() { closed_ = true; }

SecretMask TerminalView::secrets() const { return password_mask(*this); }

// Service messages, reason phrases and fault strings come from outside: their
// controls and bytes that are no UTF-8 are printed visible, on one line. The
// passwords they repeat are masked before they get here (console/shown_text.h).
void TerminalView::print_line(const std::string& text) {
  out_ << visible_text(text) << '\n';
  out_.flush();
}

}  // namespace quenlar
