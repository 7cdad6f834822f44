#include "console/window_win32/quenlar_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/wide_text.h"
#include "console/error_text.h"
#include "console/test_data.h"
#include "console/window_win32/application_title.h"
#include "console/window_win32/masked_edit.h"

namespace quenlar::win32 {

namespace {

constexpr std::string_view kCnpjMask = "00\\.000\\.000\\/0000\\-00;1;_";
constexpr std::string_view kCpfMask = "000\\.000\\.000\\-00;1;_";

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;
constexpr int kClientWidth = 565;
constexpr int kClientHeight = 273;

constexpr COLORREF kNoColour = CLR_INVALID;
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kNavy = RGB(0, 0, 128);

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
constexpr DWORD kFirstRadio = kRadio | WS_GROUP | WS_TABSTOP;
constexpr DWORD kLabel = kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD kEdit = kChild | WS_TABSTOP | ES_AUTOHSCROLL;

struct FontSpec {
  const wchar_t* face;
  int pixels;
  bool bold;
};

// The fonts by the role they play: the form's own, the fields', the captions',
// the test choices' and the check box's.
constexpr std::size_t kFormFont = 0, kFieldFont = 1, kCaptionFont = 2, kChoiceFont = 3,
                      kCheckFont = 4;
constexpr std::array<FontSpec, 5> kFonts{{
    {L"MS Sans Serif", 11, false},
    {L"MS Sans Serif", 11, true},
    {L"Arial", 12, true},
    {L"Arial", 13, true},
    {L"Arial", 15, true},
}};

struct ControlSpec {
  int id;
  int parent;  // 0: the window
  const wchar_t* window_class;
  std::string_view caption;  // UTF-8
  DWORD style;
  DWORD ex_style;
  int left, top, width, height;  // at 96 DPI, in the parent's client area
  std::size_t font;
  COLORREF colour;
};

// Every control, in the order of creation, which is each parent's tab order:
// at window level GroupBox1, GroupBox2, BitBtn1, GroupBox3, CheckBox1; in
// GroupBox3 the seller's fields first.
constexpr ControlSpec kLayout[] = {
    {kGroupBox1, 0, L"Button", "CPF do Comprador", kGroupBox, WS_EX_CONTROLPARENT, 8, 0, 129, 137,
     kCaptionFont, kBlack},
    {kRadioButton1, kGroupBox1, L"Button", kTestPatients[0].caption, kFirstRadio, 0, 8, 19, 113, 17,
     kChoiceFont, kNoColour},
    {kRadioButton1 + 1, kGroupBox1, L"Button", kTestPatients[1].caption, kRadio, 0, 8, 43, 113, 17,
     kChoiceFont, kNoColour},
    {kRadioButton1 + 2, kGroupBox1, L"Button", kTestPatients[2].caption, kRadio, 0, 8, 67, 113, 17,
     kChoiceFont, kNoColour},
    {kRadioButton1 + 3, kGroupBox1, L"Button", kTestPatients[3].caption, kRadio, 0, 8, 92, 113, 17,
     kChoiceFont, kNoColour},
    {kRadioButton1 + 4, kGroupBox1, L"Button", kTestPatients[4].caption, kRadio, 0, 8, 115, 113, 17,
     kChoiceFont, kNoColour},
    {kGroupBox2, 0, L"Button", "Medicamento Vendido", kGroupBox, WS_EX_CONTROLPARENT, 144, 0, 417,
     137, kCaptionFont, kBlack},
    {kRadioButton11, kGroupBox2, L"Button", kTestMedicines[0].caption, kFirstRadio, 0, 8, 19, 345,
     17, kChoiceFont, kNoColour},
    {kRadioButton11 + 1, kGroupBox2, L"Button", kTestMedicines[1].caption, kRadio, 0, 8, 43, 345,
     17, kChoiceFont, kNoColour},
    {kRadioButton11 + 2, kGroupBox2, L"Button", kTestMedicines[2].caption, kRadio, 0, 8, 67, 337,
     17, kChoiceFont, kNoColour},
    {kRadioButton11 + 3, kGroupBox2, L"Button", kTestMedicines[3].caption, kRadio, 0, 8, 91, 329,
     17, kChoiceFont, kNoColour},
    {kRadioButton11 + 4, kGroupBox2, L"Button", kTestMedicines[4].caption, kRadio, 0, 8, 115, 337,
     17, kChoiceFont, kNoColour},
    {kBitBtn1, 0, L"Button", "Executar o Teste", kChild | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0,
     392, 216, 169, 33, kCaptionFont, kNoColour},
    {kGroupBox3, 0, L"Button", "", kGroupBox, WS_EX_CONTROLPARENT, 8, 144, 553, 65, kFormFont,
     kNoColour},
    {kLabel3, kGroupBox3, L"Static", "CNPJ Farmácia", kLabel, 0, 16, 16, 87, 15, kCaptionFont,
     kNavy},
    {kLabel5, kGroupBox3, L"Static", "Login Farmácia", kLabel, 0, 144, 16, 87, 15, kCaptionFont,
     kNavy},
    {kLabel4, kGroupBox3, L"Static", "Senha Farmácia", kLabel, 0, 240, 16, 92, 15, kCaptionFont,
     kNavy},
    {kLabel1, kGroupBox3, L"Static", "CPF Vendedor", kLabel, 0, 344, 16, 79, 15, kCaptionFont,
     kNavy},
    {kLabel2, kGroupBox3, L"Static", "Senha Vendedor", kLabel, 0, 448, 16, 93, 15, kCaptionFont,
     kNavy},
    {kEdtCPFVendedor, kGroupBox3, L"Edit", "", kEdit | WS_GROUP, WS_EX_CLIENTEDGE, 336, 32, 104, 21,
     kFieldFont, kNoColour},
    {kEdtSenhaVendedor, kGroupBox3, L"Edit", "", kEdit | ES_PASSWORD, WS_EX_CLIENTEDGE, 448, 32, 97,
     21, kFieldFont, kNoColour},
    {kEdtCNPJ, kGroupBox3, L"Edit", "", kEdit, WS_EX_CLIENTEDGE, 8, 32, 129, 21, kFieldFont,
     kNoColour},
    {kEdtSenhaFarma, kGroupBox3, L"Edit", "", kEdit | ES_PASSWORD, WS_EX_CLIENTEDGE, 240, 32, 89,
     21, kFieldFont, kNoColour},
    {kEdtLoginFarma, kGroupBox3, L"Edit", "", kEdit, WS_EX_CLIENTEDGE, 144, 32, 89, 21, kFieldFont,
     kNoColour},
    {kCheckBox1, 0, L"Button", "Enviar hora para compatibilidade com o DATASUS",
     kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 8, 224, 377, 17, kCheckFont, kBlack},
    {kStatusBar1, 0, STATUSCLASSNAMEW, "", kChild | CCS_NOPARENTALIGN | CCS_NORESIZE, 0, 0, 254,
     565, 19, kFormFont, kNoColour},
};

const ControlSpec* spec_of(int id) {
  for (const ControlSpec& entry : kLayout) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The labels and the test choices' radio buttons are as wide as their captions.
bool stretches(const ControlSpec& entry) {
  const std::wstring_view window_class = entry.window_class;
  return window_class == L"Static" ||
         (window_class == L"Button" && (entry.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON);
}

// The width a control needs for its caption in font: the text, and for a
// radio button its round mark and the gap beside it.
int caption_width(HWND item, HFONT font, UINT dpi) {
  const int length = GetWindowTextLengthW(item);
  std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(GetWindowTextW(item, caption.data(), length + 1)));
  HDC dc = GetDC(item);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(item, dc);
  const bool radio = (GetWindowLongW(item, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
  return extent.cx + (radio ? scaled(20, dpi) : 0);
}

template <class Function>
Function user32_function(const char* name) {
  const FARPROC address = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// The DPI of the monitor the window stands on; the system's on Windows
// versions without per-monitor DPI.
UINT window_dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr) {
    if (const UINT dpi = get_dpi_for_window(hwnd); dpi != 0) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The window's outer size for the designed client area at dpi.
SIZE window_size(UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, scaled(kClientWidth, dpi), scaled(kClientHeight, dpi)};
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
  } else {
    AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

HFONT create_font(const FontSpec& entry, UINT dpi) {
  return CreateFontW(-scaled(entry.pixels, dpi), 0, 0, 0, entry.bold ? FW_BOLD : FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, entry.face);
}

// A group box holds controls, but a button does not pass on its children's
// notifications: they go on to the window, and the box paints its own ground.
LRESULT CALLBACK group_box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                DWORD_PTR window) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
      return SendMessageW(reinterpret_cast<HWND>(window), message, wparam, lparam);
    case WM_ERASEBKGND: {
      RECT rect;
      GetClientRect(box, &rect);
      FillRect(reinterpret_cast<HDC>(wparam), &rect, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(box, group_box_proc, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(box, message, wparam, lparam);
}

void register_window_class(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, kWindowClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (window_class.hIcon == nullptr) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
}

// Hands a message to the dialog navigation of its top-level window (Tab, the
// arrow keys in a group of radio buttons), or dispatches it.
void dispatch(MSG& msg) {
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root != nullptr && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

QuenlarWindow::QuenlarWindow(FormDeps deps, WindowHooks hooks)
    : hooks_(std::move(hooks)),
      form_(*this, std::move(deps)),
      cnpj_mask_(kCnpjMask),
      cpf_mask_(kCpfMask) {
  if (hooks_.title.empty()) hooks_.title = application_title();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  register_window_class(instance, window_proc);
  const SIZE size = window_size(96);
  CreateWindowExW(kWindowExStyle, kWindowClass, L"Quenlar", kWindowStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowExW " + wide::narrowed(kWindowClass));
  }
  create_controls();
  lay_out(window_dpi(hwnd_));
  fit_client_area(dpi_, nullptr);
}

QuenlarWindow::~QuenlarWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : fonts_) {
    if (font != nullptr) DeleteObject(font);
  }
}

void QuenlarWindow::create_controls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlSpec& entry : kLayout) {
    const HWND parent = entry.parent == 0 ? hwnd_ : GetDlgItem(hwnd_, entry.parent);
    const HWND created =
        CreateWindowExW(entry.ex_style, entry.window_class, wide::widened(entry.caption).c_str(),
                        entry.style, entry.left, entry.top, entry.width, entry.height, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)), instance, nullptr);
    if (created == nullptr) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "CreateWindowExW " + wide::narrowed(entry.window_class));
    }
    if ((entry.style & BS_TYPEMASK) == BS_GROUPBOX &&
        std::wstring_view(entry.window_class) == L"Button") {
      SetWindowSubclass(created, group_box_proc, 1, reinterpret_cast<DWORD_PTR>(hwnd_));
    }
  }
  const HWND status = GetDlgItem(hwnd_, kStatusBar1);
  int parts[] = {-1};
  SendMessageW(status, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));

  make_masked_edit(control(Control::EdtCNPJ), cnpj_mask_);
  make_masked_edit(control(Control::EdtCPFVendedor), cpf_mask_);
  SendMessageW(control(Control::RadioButton1), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(control(Control::RadioButton11), BM_SETCHECK, BST_CHECKED, 0);
}

void QuenlarWindow::lay_out(UINT dpi) {
  std::array<HFONT, kFontCount> fonts{};
  for (std::size_t i = 0; i < kFontCount; ++i) fonts[i] = create_font(kFonts[i], dpi);
  for (const ControlSpec& entry : kLayout) {
    const HWND parent = entry.parent == 0 ? hwnd_ : GetDlgItem(hwnd_, entry.parent);
    const HWND item = GetDlgItem(parent, entry.id);
    int width = scaled(entry.width, dpi);
    if (stretches(entry)) {
      // A caption that the designed width would cut gets the room it needs,
      // as far as its group box reaches.
      const ControlSpec& group = *spec_of(entry.parent);
      const int room = scaled(group.width - entry.left - 2, dpi);
      width = std::clamp(caption_width(item, fonts[entry.font], dpi), width, std::max(width, room));
    }
    SetWindowPos(item, nullptr, scaled(entry.left, dpi), scaled(entry.top, dpi), width,
                 scaled(entry.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(fonts[entry.font]), FALSE);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
  for (std::size_t i = 0; i < kFontCount; ++i) {
    if (fonts_[i] != nullptr) DeleteObject(fonts_[i]);
    fonts_[i] = fonts[i];
  }
  dpi_ = dpi;
}

void QuenlarWindow::fit_client_area(UINT dpi, const POINT* corner) {
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (corner == nullptr ? SWP_NOMOVE : 0);
  const int left = corner != nullptr ? corner->x : 0;
  const int top = corner != nullptr ? corner->y : 0;
  const SIZE size = window_size(dpi);
  SetWindowPos(hwnd_, nullptr, left, top, size.cx, size.cy, flags);
  // Where the frame the system drew differs from the one reckoned, the
  // client area still gets its designed size.
  RECT client;
  GetClientRect(hwnd_, &client);
  const int wide = scaled(kClientWidth, dpi) - client.right;
  const int high = scaled(kClientHeight, dpi) - client.bottom;
  if (wide != 0 || high != 0) {
    SetWindowPos(hwnd_, nullptr, left, top, size.cx + wide, size.cy + high, flags);
  }
}

HWND QuenlarWindow::control(Control control) const {
  const auto index = static_cast<int>(control);
  if (control <= Control::RadioButton5) {
    return GetDlgItem(GetDlgItem(hwnd_, kGroupBox1), kRadioButton1 + index);
  }
  if (control <= Control::RadioButton15) {
    return GetDlgItem(GetDlgItem(hwnd_, kGroupBox2),
                      kRadioButton11 + index - static_cast<int>(Control::RadioButton11));
  }
  if (control <= Control::EdtSenhaVendedor) {
    return GetDlgItem(GetDlgItem(hwnd_, kGroupBox3),
                      kEdtCNPJ + index - static_cast<int>(Control::EdtCNPJ));
  }
  return GetDlgItem(hwnd_, kCheckBox1);
}

void QuenlarWindow::create_form() { handle(&TFrmQuenlar::FormCreate); }

void QuenlarWindow::show(int show_command) {
  if (!shown_) {
    // Centred on the screen when it first shows; left where the operator put it after.
    shown_ = true;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    const RECT& work = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
}

int QuenlarWindow::message_loop() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch(msg);
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK QuenlarWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<QuenlarWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<QuenlarWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // Nothing raised here may cross into the system's code that called us: it
  // is shown, and the window goes on.
  try {
    return window->handle_message(message, wparam, lparam);
  } catch (const std::exception& error) {
    window->show_error(error_display_text(error));
  } catch (...) {
    window->show_error(error_display_text(std::string("Unknown error")));
  }
  return 0;
}

LRESULT QuenlarWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      on_command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return on_colour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      const POINT corner{suggested->left, suggested->top};
      lay_out(LOWORD(wparam));
      fit_client_area(dpi_, &corner);
      return 0;
    }
    case WM_CLOSE:
      // The close button during a run asks the run to end at its next pause.
      if (form_.running() && !closing_) {
        form_.request_close();
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (hooks_.quit_on_destroy) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void QuenlarWindow::on_command(int id, int code) {
  if (code != BN_CLICKED) return;
  if (id == kBitBtn1) {
    handle(&TFrmQuenlar::BitBtn1Click);
  } else if (id >= kRadioButton1 && id < kRadioButton1 + 5) {
    follow_tab_stop(kRadioButton1);
    handle(&TFrmQuenlar::RadioButton1Click);
  } else if (id >= kRadioButton11 && id < kRadioButton11 + 5) {
    follow_tab_stop(kRadioButton11);
    handle(&TFrmQuenlar::RadioButton11Click);
  }
}

void QuenlarWindow::follow_tab_stop(int first_id) {
  const HWND group = GetDlgItem(hwnd_, first_id == kRadioButton1 ? kGroupBox1 : kGroupBox2);
  for (int id = first_id; id < first_id + 5; ++id) {
    const HWND radio = GetDlgItem(group, id);
    const bool on = SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const LONG style = GetWindowLongW(radio, GWL_STYLE);
    SetWindowLongW(radio, GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
  }
}

LRESULT QuenlarWindow::on_colour(HDC dc, HWND item) {
  const ControlSpec* entry = spec_of(GetDlgCtrlID(item));
  if (entry != nullptr && entry->colour != kNoColour) SetTextColor(dc, entry->colour);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void QuenlarWindow::handle(void (TFrmQuenlar::*handler)()) {
  run_handler(*this, [this, handler] { (form_.*handler)(); });
}

std::string QuenlarWindow::text(Control control) const {
  const HWND item = this->control(control);
  if (control == Control::EdtCNPJ || control == Control::EdtCPFVendedor) {
    return masked_field_text(item);
  }
  const int length = GetWindowTextLengthW(item);
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(item, buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(copied));
  return wide::narrowed(buffer);
}

void QuenlarWindow::set_text(Control control, const std::string& text) {
  const HWND item = this->control(control);
  if (control == Control::EdtCNPJ || control == Control::EdtCPFVendedor) {
    set_masked_field_text(item, text);
  } else {
    SetWindowTextW(item, wide::widened(text).c_str());
  }
}

bool QuenlarWindow::checked(Control control) const {
  return SendMessageW(this->control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void QuenlarWindow::set_status(const std::string& text) {
  SendMessageW(GetDlgItem(hwnd_, kStatusBar1), SB_SETTEXTW, 0,
               reinterpret_cast<LPARAM>(wide::widened(text).c_str()));
}

void QuenlarWindow::show_message(const std::string& text) { present(text, 0); }

void QuenlarWindow::show_error(const std::string& text) { present(text, MB_ICONERROR); }

void QuenlarWindow::present(const std::string& text, UINT icon) {
  // Over the window once it shows; before that (an error in FormCreate) on
  // its own, keeping the thread's windows disabled while it shows.
  const HWND owner = hwnd_ != nullptr && IsWindowVisible(hwnd_) ? hwnd_ : nullptr;
  MessageBoxW(owner, wide::widened(text).c_str(), hooks_.title.c_str(),
              MB_OK | icon | (owner == nullptr ? MB_TASKMODAL : 0));
}

void QuenlarWindow::process_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The loop that waits for it gets it again.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    dispatch(msg);
  }
}

void QuenlarWindow::sleep(std::chrono::milliseconds duration) {
  if (hooks_.sleep) return hooks_.sleep(duration);
  Sleep(static_cast<DWORD>(duration.count()));
}

void QuenlarWindow::close() {
  closing_ = true;
  // Posted, so that the window ends once the click that asked for it is over.
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace quenlar::win32
