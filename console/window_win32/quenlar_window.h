// The console's main window on Windows: native controls over TFrmQuenlar,
// which decides everything the window shows.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "console/edit_mask.h"
#include "console/form_view.h"
#include "console/quenlar_form.h"

namespace quenlar::win32 {

// The identifiers of the controls, for GetDlgItem on their parents.
enum ControlId : int {
  kGroupBox1 = 100,
  kGroupBox2,
  kGroupBox3,
  kBitBtn1,
  kCheckBox1,
  kStatusBar1,
  kRadioButton1 = 110,   // to kRadioButton1 + 4
  kRadioButton11 = 120,  // to kRadioButton11 + 4
  kLabel1 = 130,
  kLabel2,
  kLabel3,
  kLabel4,
  kLabel5,
  kEdtCNPJ = 140,
  kEdtLoginFarma,
  kEdtSenhaFarma,
  kEdtCPFVendedor,
  kEdtSenhaVendedor,
};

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
  // Closes the window, also while a run is in progress: the run asks for it.
  void close() override;

 private:
  // The form's font, the fields', the captions', the test choices' and the check box's.
  static constexpr std::size_t kFontCount = 5;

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
  void present(const std::string& text, UINT icon);

  WindowHooks hooks_;
  TFrmQuenlar form_;
  EditMask cnpj_mask_;
  EditMask cpf_mask_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  std::array<HFONT, kFontCount> fonts_{};
  bool closing_ = false;
  bool shown_ = false;
};

}  // namespace quenlar::win32
