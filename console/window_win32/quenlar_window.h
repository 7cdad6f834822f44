// The console's main window on Windows: native controls over TFrmQuenlar,
// which decides everything the window shows.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/edit_mask.h"
#include "console/form_layout.h"
#include "console/form_view.h"
#include "console/quenlar_form.h"

namespace quenlar::win32 {

// The identifiers of the controls, for GetDlgItem on their parents: the first
// plus the control's row in the layout.
inline constexpr int kFirstControlId = 100;

constexpr int control_id(std::string_view name) {
  return kFirstControlId + static_cast<int>(layout::index_of(name));
}

enum ControlId : int {
  kGroupBox1 = control_id("GroupBox1"),
  kGroupBox2 = control_id("GroupBox2"),
  kGroupBox3 = control_id("GroupBox3"),
  kBitBtn1 = control_id("BitBtn1"),
  kCheckBox1 = control_id("CheckBox1"),
  kStatusBar1 = control_id("StatusBar1"),
  kRadioButton1 = control_id("RadioButton1"),    // to kRadioButton1 + 4
  kRadioButton11 = control_id("RadioButton11"),  // to kRadioButton11 + 4
  kLabel1 = control_id("Label1"),
  kLabel2 = control_id("Label2"),
  kLabel3 = control_id("Label3"),
  kLabel4 = control_id("Label4"),
  kLabel5 = control_id("Label5"),
  kEdtCNPJ = control_id("EdtCNPJ"),
  kEdtLoginFarma = control_id("EdtLoginFarma"),
  kEdtSenhaFarma = control_id("EdtSenhaFarma"),
  kEdtCPFVendedor = control_id("EdtCPFVendedor"),
  kEdtSenhaVendedor = control_id("EdtSenhaVendedor"),
};
static_assert(kRadioButton1 + 4 == control_id("RadioButton5"));
static_assert(kRadioButton11 + 4 == control_id("RadioButton15"));

// The system menu's item that opens the connection diagnosis (Ctrl+Shift+D too).
inline constexpr UINT kDiagnosisCommand = 0x0010;

class DiagnosisDialog;

// The window's class name, the form's own.
inline constexpr wchar_t kWindowClass[] = L"TFrmQuenlar";

// What the window does beyond its controls. Every member has a default that
// the program uses; tests replace some.
struct WindowHooks {
  // Blocks the thread; default: Sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The caption of the message boxes; empty: the title of the running executable.
  std::wstring title;
  // Whether the window's end ends the thread's message loop (PostQuitMessage).
  bool quit_on_destroy = true;
};

class QuenlarWindow : public FormView {
 public:
  // Creates the window, hidden, laid out for the DPI of where it stands.
  explicit QuenlarWindow(FormDeps deps = {}, WindowHooks hooks = {});
  ~QuenlarWindow() override;
  QuenlarWindow(const QuenlarWindow&) = delete;
  QuenlarWindow& operator=(const QuenlarWindow&) = delete;

  // Runs the form's FormCreate; an error it raises goes to the error display.
  void create_form();
  // Opens the dialog of the connection diagnosis for the window's address and
  // what its fields hold now, or shows the one still running.
  DiagnosisDialog* open_diagnosis();
  // Shows the window, at the centre of the screen the first time.
  void show(int show_command = SW_SHOWNORMAL);
  // The message loop, until the thread's WM_QUIT; returns its exit code.
  static int message_loop();

  // Null once the window is destroyed.
  HWND hwnd() const { return hwnd_; }
  TFrmQuenlar& form() { return form_; }
  const std::wstring& title() const { return hooks_.title; }
  UINT dpi() const { return dpi_; }

  std::string text(Control control) const override;
  void set_text(Control control, const std::string& text) override;
  bool checked(Control control) const override;
  void set_status(const std::string& text) override;
  void show_message(const std::string& text) override;
  void show_error(const std::string& text) override;
  void process_messages() override;
  void sleep(std::chrono::milliseconds duration) override;
  void close() override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void create_controls();
  // Places every control and sets every font for dpi (96: the designed sizes);
  // the window's own size is fit_client_area's.
  void lay_out(UINT dpi);
  // Sizes the window so that its client area is the designed one at dpi;
  // moves its top left corner there too when given.
  void fit_client_area(UINT dpi, const POINT* corner);
  void on_command(int id, int code);
  LRESULT on_colour(HDC dc, HWND control);
  // Runs a handler of the form; an error it raises goes to the error display.
  void handle(void (TFrmQuenlar::*handler)());
  // Moves the tab stop of a group of radio buttons to its checked one.
  void follow_tab_stop(int first_id);
  HWND control(Control control) const;
  // The control of a row of the layout.
  HWND item(const layout::ControlRow& entry) const;
  void present(const std::string& text, UINT icon);

  WindowHooks hooks_;
  TFrmQuenlar form_;
  EditMask cnpj_mask_;
  EditMask cpf_mask_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  std::array<HFONT, layout::kFonts.size()> fonts_{};
  bool shown_ = false;
  std::unique_ptr<DiagnosisDialog> diagnosis_;
};

}  // namespace quenlar::win32
