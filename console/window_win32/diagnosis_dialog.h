// The Windows window's dialog of the connection diagnosis: a window of its
// own, owned by the main window, whose layers fill in as the diagnosis's
// worker thread finishes them; a button copies the whole for support.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "diagnosis/background_diagnosis.h"
#include "diagnosis/diagnosis.h"

namespace quenlar::win32 {

// The dialog's window class.
inline constexpr wchar_t kDiagnosisClass[] = L"QuenlarDiagnostico";

class DiagnosisDialog {
 public:
  // Creates the dialog over owner, shows it and starts the diagnosis of settings.
  DiagnosisDialog(HWND owner, diagnosis::DiagnosisSettings settings);
  // Stops the diagnosis before its next layer, waits for it, and destroys the dialog.
  ~DiagnosisDialog();
  DiagnosisDialog(const DiagnosisDialog&) = delete;
  DiagnosisDialog& operator=(const DiagnosisDialog&) = delete;

  HWND hwnd() const { return hwnd_; }
  bool finished() const { return finished_; }
  // Everything shown so far, as the copy button puts it on the clipboard.
  std::string text() const;
  // Shows the dialog again, in front.
  void raise();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void lay_out();
  void add_layer(const diagnosis::LayerResult& result);
  void finish();
  void copy();
  void set_progress(const std::string& text);

  std::string address_;
  std::vector<diagnosis::LayerResult> results_;
  HWND hwnd_ = nullptr;
  HWND heading_ = nullptr;
  HWND lines_ = nullptr;
  HWND progress_ = nullptr;
  HWND copy_ = nullptr;
  HWND close_ = nullptr;
  HFONT font_ = nullptr;
  bool finished_ = false;
  // Last: its worker posts to the window above, so it stops before the window goes.
  std::unique_ptr<diagnosis::BackgroundDiagnosis> run_;
};

}  // namespace quenlar::win32
