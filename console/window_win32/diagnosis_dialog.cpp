/*
 * Shows a connection diagnosis in a window of its own while a worker thread runs it. The
 * constructor creates the window, then its controls, and starts the worker last; the worker's
 * callbacks post messages, so results_ and the controls are touched on the window's thread.
 * window_proc finds the object through the window's user data, and handle_message appends each
 * layer as it comes and then the summary. Closing merely hides the window: the destructor stops
 * the worker, frees unread results and destroys the window, in that order.
 */
#include "console/window_win32/diagnosis_dialog.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/wide_text.h"
#include "diagnosis/diagnosis_text.h"

namespace quenlar::win32 {

namespace {

// A layer's result, handed from the worker thread in lparam (owned by the message).
constexpr UINT kLayerMessage = WM_APP + 1;
// Every layer has come in.
constexpr UINT kFinishedMessage = WM_APP + 2;
constexpr int kCopyId = 1;
// The value equals IDCANCEL, the command that IsDialogMessageW sends for Escape, so in a loop that
// calls it Escape hides the dialog as the button does.
constexpr int kCloseId = 2;

// The client area at 96 DPI.
constexpr int kWidth = 760;
constexpr int kHeight = 420;
constexpr int kMargin = 10;
constexpr int kButtonWidth = 130;
constexpr int kButtonHeight = 26;

std::wstring widened(std::string_view text) { return wide::widened(text); }

// text with its line feeds as the edit control's line ends.
std::wstring with_crlf(const std::string& text) {
  // Expects bare line feeds: "a\nb" becomes "a\r\nb".
  std::wstring wide = widened(text);
  std::wstring out;
  // Room for one added character in every 40; a text of shorter lines only makes the string grow
  // again.
  out.reserve(wide.size() + wide.size() / 40);
  for (const wchar_t c : wide) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

void register_class(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A later dialog in the same process finds the class in place, where registering the name twice
  // would fail.
  if (GetClassInfoExW(instance, kDiagnosisClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kDiagnosisClass;
  RegisterClassExW(&window_class);
}

// Falls back to 96, a scale of one, when there is no device context or no positive reading. The
// constructor asks it about the owner, because the dialog's own window does not exist yet; lay_out
// asks it about the dialog.
UINT dpi_of(HWND window) {
  const HDC dc = GetDC(window);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc != nullptr) ReleaseDC(window, dc);
  return static_cast<UINT>(dpi > 0 ? dpi : 96);
}

}  // namespace

// address_ is taken from settings here, before the end of the body moves settings into the worker.
DiagnosisDialog::DiagnosisDialog(HWND owner, diagnosis::DiagnosisSettings settings)
    : address_(diagnosis::diagnosed_address(settings)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  register_class(instance, window_proc);
  const UINT dpi = dpi_of(owner);
  // The client area in real pixels: at 144 DPI, 760 by 420 becomes 1140 by 630. AdjustWindowRectEx
  // then adds the frame around it, which moves left and top below zero, hence the differences
  // passed as the size.
  RECT frame{0, 0, MulDiv(kWidth, static_cast<int>(dpi), 96),
             MulDiv(kHeight, static_cast<int>(dpi), 96)};
  const DWORD style = WS_OVERLAPPEDWINDOW;
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  // The returned handle is not needed: window_proc stores it in hwnd_ from the pointer passed as
  // the last argument, and clears it again if the window is destroyed during creation.
  CreateWindowExW(0, kDiagnosisClass, widened(diagnosis::kDialogTitle).c_str(), style,
                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                  owner, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowExW QuenlarDiagnostico");
  }
  // A negative height asks for the height of the characters, not of the line cell: 12 pixels at 96
  // DPI, 18 at 144.
  font_ = CreateFontW(-MulDiv(12, static_cast<int>(dpi), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                      FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Tahoma");
  // Creates a child at a placeholder size of 10 by 10, which lay_out replaces. Controls whose
  // notifications are not handled share the identifier 0.
  const auto make = [this, instance](const wchar_t* window_class, const std::wstring& text,
                                     DWORD style, int id) {
    const HWND control =
        CreateWindowExW(window_class == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, window_class,
                        text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  heading_ = make(L"STATIC", widened(diagnosis::heading_line(address_)), SS_LEFT | SS_NOPREFIX, 0);
  lines_ =
      make(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 0);
  progress_ = make(L"STATIC", widened(diagnosis::progress_line(0)), SS_LEFT | SS_NOPREFIX, 0);
  copy_ = make(L"BUTTON", widened(diagnosis::kCopyCaption), BS_PUSHBUTTON | WS_TABSTOP, kCopyId);
  close_ =
      make(L"BUTTON", widened(diagnosis::kCloseCaption), BS_DEFPUSHBUTTON | WS_TABSTOP, kCloseId);
  // Waits until all five controls exist, since it moves each of them.
  lay_out();
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);

  // Each result crosses to this window's thread in a message that owns it.
  const HWND target = hwnd_;
  // Started last, when there are controls to receive results. The callbacks capture the window
  // handle by value and not this, so they read no member of the dialog from the worker's thread.
  run_ = std::make_unique<diagnosis::BackgroundDiagnosis>(
      std::move(settings),
      [target](const diagnosis::LayerResult& result) {
        auto copy = std::make_unique<diagnosis::LayerResult>(result);
        // Once posted, the copy belongs to the message and the window may already have freed it,
        // so release only lets go of the pointer. If posting fails, the unique_ptr still owns the
        // copy and frees it.
        if (PostMessageW(target, kLayerMessage, 0, reinterpret_cast<LPARAM>(copy.get()))) {
          copy.release();
        }
      },
      [target](const std::vector<diagnosis::LayerResult>&) {
        // The results handed over here are left aside, because results_ has gathered them from the
        // layer messages.
        PostMessageW(target, kFinishedMessage, 0, 0);
      });
}

DiagnosisDialog::~DiagnosisDialog() {
  // Must come first: with the worker ended, no further result can be posted behind the loop that
  // empties the queue.
  run_.reset();
  // Results posted and never read are freed with their messages.
  MSG msg;
  while (hwnd_ != nullptr && PeekMessageW(&msg, hwnd_, kLayerMessage, kLayerMessage, PM_REMOVE)) {
    delete reinterpret_cast<diagnosis::LayerResult*>(msg.lParam);
  }
  // The controls go before the font they draw with. hwnd_ is already null if the window was
  // destroyed earlier.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

void DiagnosisDialog::raise() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd_);
}

// Places the controls from the bottom right corner inwards. At 96 DPI and 760 by 420, the buttons
// start at 384 down, close at 620 across and copy at 480. The lines run from 32 to 374, and the
// progress text from 10 to 470 across, each leaving a margin of 10.
void DiagnosisDialog::lay_out() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const UINT dpi = dpi_of(hwnd_);
  const auto s = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  const int width = client.right;
  const int height = client.bottom;
  const int buttons_top = height - s(kMargin) - s(kButtonHeight);
  MoveWindow(heading_, s(kMargin), s(kMargin), width - 2 * s(kMargin), s(18), TRUE);
  MoveWindow(lines_, s(kMargin), s(kMargin) + s(22), width - 2 * s(kMargin),
             buttons_top - s(kMargin) - s(kMargin) - s(22), TRUE);
  MoveWindow(close_, width - s(kMargin) - s(kButtonWidth), buttons_top, s(kButtonWidth),
             s(kButtonHeight), TRUE);
  MoveWindow(copy_, width - 2 * s(kMargin) - 2 * s(kButtonWidth), buttons_top, s(kButtonWidth),
             s(kButtonHeight), TRUE);
  MoveWindow(progress_, s(kMargin), buttons_top + s(5),
             width - 4 * s(kMargin) - 2 * s(kButtonWidth), s(18), TRUE);
}

LRESULT CALLBACK DiagnosisDialog::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  // The first message that carries the object's pointer. Those that arrive before it find no user
  // data and get the default handling below.
  if (message == WM_NCCREATE) {
    auto* dialog =
        static_cast<DiagnosisDialog*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    dialog->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
  }
  auto* dialog = reinterpret_cast<DiagnosisDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (dialog == nullptr) {
    // The message owns its result, so it is freed even when no dialog is there to show it.
    if (message == kLayerMessage) delete reinterpret_cast<diagnosis::LayerResult*>(lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // The window's last message: both links are cut, so that neither the window nor the destructor
  // uses the other afterwards.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    dialog->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  try {
    return dialog->handle_message(message, wparam, lparam);
  } catch (const std::exception&) {
    // Nothing raised here may cross into the system's code; the dialog goes on.
    return 0;
  }
}

LRESULT DiagnosisDialog::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kLayerMessage: {
      // Takes ownership before anything can throw, so the result is freed even if add_layer fails
      // halfway.
      const std::unique_ptr<diagnosis::LayerResult> result(
          reinterpret_cast<diagnosis::LayerResult*>(lparam));
      add_layer(*result);
      return 0;
    }
    case kFinishedMessage:
      finish();
      return 0;
    case WM_SIZE:
      lay_out();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kCopyId && HIWORD(wparam) == BN_CLICKED) copy();
      if (LOWORD(wparam) == kCloseId && HIWORD(wparam) == BN_CLICKED) ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_CLOSE:
      // Closed, the diagnosis still runs to its end; the window keeps the dialog.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void DiagnosisDialog::add_layer(const diagnosis::LayerResult& result) {
  results_.push_back(result);
  std::string lines;
  for (const std::string& line : diagnosis::result_lines(result)) lines += line + "\n";
  const std::wstring text = with_crlf(lines);
  // An empty selection behind the last character turns the replacement into an append.
  // EM_REPLACESEL works on a read-only edit too, and FALSE keeps the insertion out of its undo
  // buffer.
  const LRESULT end = SendMessageW(lines_, WM_GETTEXTLENGTH, 0, 0);
  SendMessageW(lines_, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(lines_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  set_progress(diagnosis::progress_line(results_.size()));
}

void DiagnosisDialog::finish() {
  finished_ = true;
  set_progress(diagnosis::summary_line(results_));
}

void DiagnosisDialog::set_progress(const std::string& text) {
  SetWindowTextW(progress_, widened(text).c_str());
}

// Rebuilt from address_ and results_, not read from the controls, so its line ends are not yet
// those of the edit control.
std::string DiagnosisDialog::text() const { return diagnosis::diagnosis_text(address_, results_); }

void DiagnosisDialog::copy() {
  const std::wstring text = with_crlf(this->text());
  // The clipboard format needs the terminating null: 10 characters take 22 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  // The clipboard takes movable memory only, which has an address just between lock and unlock.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return;
  void* place = GlobalLock(memory);
  if (place == nullptr) {
    GlobalFree(memory);
    return;
  }
  std::memcpy(place, text.c_str(), bytes);
  GlobalUnlock(memory);
  // Fails while another program holds the clipboard; the copy is then given up and the progress
  // line stays as it was.
  if (!OpenClipboard(hwnd_)) {
    GlobalFree(memory);
    return;
  }
  // Makes this window the clipboard's owner, which must happen before the data is set.
  EmptyClipboard();
  // The clipboard owns the memory once it takes it.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  CloseClipboard();
  set_progress(std::string(diagnosis::kCopiedText));
}

}  // namespace quenlar::win32
