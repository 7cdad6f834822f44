/*
 * Builds the main window from the layout table and runs the form's handlers against it. A
 * control's identifier is its row's position in the table, so creation, layout and incoming
 * messages all find their way between row and control. The constructor creates everything at 96
 * DPI and then scales it to the monitor; create_form runs FormCreate afterwards as a separate
 * step. Clicks travel from window_proc through handle_message and on_command to handle, and
 * exceptions that reach window_proc are shown there. A handler that runs long keeps the window
 * answering by calling process_messages, which dispatches as message_loop does.
 */
#include "console/window_win32/quenlar_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/wide_text.h"
#include "console/error_text.h"
#include "console/form_layout.h"
#include "console/window_win32/application_title.h"
#include "console/window_win32/masked_edit.h"

namespace quenlar::win32 {

namespace {

// There is no sizing border and no maximise box, so the size changes only through fit_client_area.
// WS_CLIPCHILDREN keeps the window's background from being painted over the controls.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// Lets Tab reach controls nested inside children; the group boxes carry the same style for the
// controls they hold.
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = kChild | WS_TABSTOP | ES_AUTOHSCROLL;

// The window class, styles and extended styles of a row of the layout. The
// first control of each parent's tab order starts a group; a group of radio
// buttons is one tab stop, on its first button (follow_tab_stop moves it).
struct NativeControl {
  const wchar_t* window_class;
  DWORD style;
  DWORD ex_style;
};

NativeControl native_control(const layout::ControlRow& entry) {
  // Edits have WS_TABSTOP already and gain only WS_GROUP. For radio buttons, WS_GROUP also bounds
  // the set in which checking one clears the others.
  const DWORD first = entry.tab == 0 ? WS_GROUP | WS_TABSTOP : 0;
  switch (entry.kind) {
    case layout::Kind::GroupBox:
      return {L"Button", kChild | BS_GROUPBOX, WS_EX_CONTROLPARENT};
    case layout::Kind::RadioButton:
      return {L"Button", kChild | BS_AUTORADIOBUTTON | first, 0};
    case layout::Kind::Button:
      // Its own WS_GROUP ends any group before it, so the arrow keys of radio buttons do not run
      // on into it.
      return {L"Button", kChild | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0};
    case layout::Kind::Label:
      // SS_NOPREFIX shows an ampersand as itself instead of underlining the next letter.
      return {L"Static", kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
    case layout::Kind::Edit:
    case layout::Kind::MaskedEdit:
      return {L"Edit", kEdit | first, WS_EX_CLIENTEDGE};
    case layout::Kind::PasswordEdit:
      return {L"Edit", kEdit | ES_PASSWORD | first, WS_EX_CLIENTEDGE};
    case layout::Kind::CheckBox:
      return {L"Button", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0};
    case layout::Kind::StatusBar:
      // With these styles the bar keeps the rectangle lay_out gives it, instead of docking itself
      // to the bottom of the window.
      return {STATUSCLASSNAMEW, kChild | CCS_NOPARENTALIGN | CCS_NORESIZE, 0};
  }
  return {L"Static", kChild, 0};
}

// The row of a control's identifier; none for an identifier of no row.
const layout::ControlRow* row_of(int id) {
  // The inverse of id_of: kFirstControlId + 3 gives row 3, and kFirstControlId - 1 gives -1 and so
  // no row.
  const int index = id - kFirstControlId;
  return index >= 0 && index < static_cast<int>(layout::kControls.size())
             ? &layout::kControls[static_cast<std::size_t>(index)]
             : nullptr;
}

// entry must be a reference into kControls itself. Its position is a difference of addresses,
// which a copy of the row would make meaningless.
int id_of(const layout::ControlRow& entry) {
  return kFirstControlId + static_cast<int>(&entry - layout::kControls.data());
}

// MulDiv rounds to the nearest pixel: 10 at 120 DPI is 12.5 and becomes 13.
int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The width a control needs for its caption in font: the text, and for a
// radio button its round mark and the gap beside it.
int caption_width(HWND item, HFONT font, UINT dpi) {
  const int length = GetWindowTextLengthW(item);
  std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(GetWindowTextW(item, caption.data(), length + 1)));
  HDC dc = GetDC(item);
  // A fresh device context measures with the system font, so the control's font is selected first
  // and the old one put back before the release.
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(item, dc);
  // Button types are numbers in the low bits, not separate flags, so the mask and an equality are
  // needed. A radio caption of 60 pixels at 120 DPI needs 60 + 25 = 85.
  const bool radio = (GetWindowLongW(item, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
  return extent.cx + (radio ? scaled(20, dpi) : 0);
}

// Gives null where this version of Windows lacks the function, so callers test before calling. The
// compiler cannot check Function against the real signature; it must match exactly, calling
// convention included.
template <class Function>
Function user32_function(const char* name) {
  const FARPROC address = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// The DPI of the monitor the window stands on; the system's on Windows
// versions without per-monitor DPI.
UINT window_dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up once, at the first call, and kept for the life of the process.
  static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr) {
    // Zero is the answer for an invalid window; the device context is asked instead.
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
  RECT rect{0, 0, scaled(layout::kClientWidth, dpi), scaled(layout::kClientHeight, dpi)};
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
  } else {
    // Reckons the frame without regard to dpi; fit_client_area makes up any difference from what
    // the system draws.
    AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The caller owns the font and must delete it. The negative height gives the size of the
// characters without the line's internal leading.
HFONT create_font(const layout::FontSpec& entry, UINT dpi) {
  return CreateFontW(-scaled(entry.pixels, dpi), 0, 0, 0, entry.bold ? FW_BOLD : FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, wide::widened(entry.face).c_str());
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
      // lparam still names the child, so the window recognises it as its own, and the brush or
      // result it returns goes back to the child.
      return SendMessageW(reinterpret_cast<HWND>(window), message, wparam, lparam);
    case WM_ERASEBKGND: {
      RECT rect;
      GetClientRect(box, &rect);
      // The window clips its children when it paints, so nothing else fills the area inside the
      // box. Returning 1 says that the background is done.
      FillRect(reinterpret_cast<HDC>(wparam), &rect, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_NCDESTROY:
      // The subclass has to come off before the box is gone; the message then goes on to the
      // original procedure.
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
  // A second window in the process uses the class already registered.
  if (GetClassInfoExW(instance, kWindowClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  // An executable without icon resource 1 gets the system's standard icon.
  if (window_class.hIcon == nullptr) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
}

// Hands a message to the dialog navigation of its top-level window (Tab, the
// arrow keys in a group of radio buttons), or dispatches it.
void dispatch(MSG& msg) {
  // Messages posted to the thread have no window and therefore no root. An owned dialog is its own
  // root, so Tab stays within it.
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  // True means that the message has already been translated and dispatched; going on would deliver
  // it twice.
  if (root != nullptr && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

QuenlarWindow::QuenlarWindow(FormDeps deps, WindowHooks hooks)
    : hooks_(std::move(hooks)),
      form_(*this, std::move(deps)),
      cnpj_mask_(layout::row(Control::EdtCNPJ).mask),
      cpf_mask_(layout::row(Control::EdtCPFVendedor).mask) {
  if (hooks_.title.empty()) hooks_.title = application_title();
  // The status bar's class comes from the common controls, so this must run before
  // create_controls.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  register_window_class(instance, window_proc);
  // Which monitor the window lands on is known only once it exists, so it starts at 96 DPI and is
  // scaled below.
  const SIZE size = window_size(96);
  CreateWindowExW(kWindowExStyle, kWindowClass, wide::widened(layout::kFormCaption).c_str(),
                  kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                  instance, this);
  // window_proc sets hwnd_ during creation, so null here means that no window came of it.
  if (hwnd_ == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowExW " + wide::narrowed(kWindowClass));
  }
  create_controls();
  // Sets dpi_, which the next call reads, so the two cannot be swapped.
  lay_out(window_dpi(hwnd_));
  fit_client_area(dpi_, nullptr);
}

// The window goes first because its controls still use the fonts. If it was closed earlier,
// WM_NCDESTROY has set hwnd_ to null and only the fonts are left to delete.
QuenlarWindow::~QuenlarWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : fonts_) {
    if (font != nullptr) DeleteObject(font);
  }
}

// GetDlgItem searches direct children only, so the lookup climbs to a row without a parent and
// comes back down: the box in the window, then the radio button in the box.
HWND QuenlarWindow::item(const layout::ControlRow& entry) const {
  const layout::ControlRow* parent = layout::parent_of(entry);
  return GetDlgItem(parent == nullptr ? hwnd_ : item(*parent), id_of(entry));
}

void QuenlarWindow::create_controls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The table must list a parent before its children, since the parent's window is looked up while
  // the child is being created.
  for (const layout::ControlRow& entry : layout::kControls) {
    const layout::ControlRow* parent_row = layout::parent_of(entry);
    const HWND parent = parent_row == nullptr ? hwnd_ : item(*parent_row);
    const NativeControl native = native_control(entry);
    const layout::Rect& rect = entry.rect;
    const HWND created = CreateWindowExW(
        native.ex_style, native.window_class, wide::widened(entry.caption).c_str(), native.style,
        rect.left, rect.top, rect.width, rect.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_of(entry))), instance, nullptr);
    if (created == nullptr) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "CreateWindowExW " + wide::narrowed(native.window_class));
    }
    switch (entry.kind) {
      case layout::Kind::GroupBox:
        // The box gets the main window's handle as its data, the target to which it forwards its
        // children's messages.
        SetWindowSubclass(created, group_box_proc, 1, reinterpret_cast<DWORD_PTR>(hwnd_));
        break;
      case layout::Kind::MaskedEdit:
        // The edit keeps the address of the mask, not a copy. The masks are members and outlive
        // the edits, because the destructor's body destroys the window before members go.
        make_masked_edit(created, entry.control == Control::EdtCNPJ ? cnpj_mask_ : cpf_mask_);
        break;
      case layout::Kind::StatusBar: {
        // A right edge of -1 stretches the single part to the end of the bar.
        int parts[] = {-1};
        SendMessageW(created, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
        break;
      }
      default:
        break;
    }
    // Setting the state by message sends no click notification, so no form handler runs during
    // creation.
    if (entry.checked) SendMessageW(created, BM_SETCHECK, BST_CHECKED, 0);
  }
}

// Applies sizes, positions and fonts for dpi to every control, always reckoning from the designed
// values, so repeated DPI changes do not add up rounding errors.
void QuenlarWindow::lay_out(UINT dpi) {
  std::array<HFONT, layout::kFonts.size()> fonts{};
  // The new fonts exist beside the old until every control has switched; deleting the old ones
  // sooner would leave controls drawing with a dead font.
  for (std::size_t i = 0; i < fonts.size(); ++i) fonts[i] = create_font(layout::kFonts[i], dpi);
  for (const layout::ControlRow& entry : layout::kControls) {
    const HWND control = item(entry);
    const HFONT font = fonts[static_cast<std::size_t>(entry.font)];
    int width = scaled(entry.rect.width, dpi);
    if (layout::fits_caption(entry)) {
      // A caption that the designed width would cut gets the room it needs,
      // as far as its group box reaches.
      const int room = scaled(layout::widest(entry), dpi);
      // With a designed width of 100 and room for 120, a caption of 80 gives 100, one of 110 gives
      // 110 and one of 130 gives 120. The max keeps the upper bound from falling below the lower,
      // which std::clamp does not allow.
      width = std::clamp(caption_width(control, font, dpi), width, std::max(width, room));
    }
    SetWindowPos(control, nullptr, scaled(entry.rect.left, dpi), scaled(entry.rect.top, dpi), width,
                 scaled(entry.rect.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // The controls took their fonts without redrawing; this repaints the window once for all of
  // them.
  InvalidateRect(hwnd_, nullptr, TRUE);
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (fonts_[i] != nullptr) DeleteObject(fonts_[i]);
    fonts_[i] = fonts[i];
  }
  dpi_ = dpi;
}

// Gives the client area its designed size at dpi. With a null corner the window stays in place,
// SWP_NOMOVE making the zero coordinates irrelevant.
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
  // The shortfall, negative when the client area came out too large: designed 600 and got 596 adds
  // 4 to the outer width.
  const int wide = scaled(layout::kClientWidth, dpi) - client.right;
  const int high = scaled(layout::kClientHeight, dpi) - client.bottom;
  if (wide != 0 || high != 0) {
    SetWindowPos(hwnd_, nullptr, left, top, size.cx + wide, size.cy + high, flags);
  }
}

HWND QuenlarWindow::control(Control control) const { return item(layout::row(control)); }

// Needs the controls that the constructor made, and goes through handle as the click handlers do.
void QuenlarWindow::create_form() { handle(&TFrmQuenlar::FormCreate); }

void QuenlarWindow::show(int show_command) {
  if (!shown_) {
    // Centred on the screen when it first shows; left where the operator put it after.
    shown_ = true;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The work area leaves out the taskbar. Its left and top are added below because a second
    // monitor need not start at 0: from 1920 to 3840, a window 800 wide goes to 1920 + 560 = 2480.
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
  // GetMessageW gives 0 for WM_QUIT and -1 on failure, and the test for more than 0 ends the loop
  // on both. The exit code is the one passed to PostQuitMessage.
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch(msg);
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK QuenlarWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Links window and object both ways as early as possible, so that the later creation messages
  // already reach handle_message.
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<QuenlarWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<QuenlarWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // Cuts both links. A null hwnd_ is how the destructor, present and close know that the window
    // is gone.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // Nothing raised here may cross into the system's code that called us: it
  // is shown, and the window goes on.
  try {
    return window->handle_message(message, wparam, lparam);
  } catch (const std::exception& error) {
    display_error(*window, error);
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
      // Only the corner of the suggested rectangle is used; the size comes from the layout table
      // at the new DPI.
      const POINT corner{suggested->left, suggested->top};
      lay_out(LOWORD(wparam));
      fit_client_area(dpi_, &corner);
      return 0;
    }
    case WM_CLOSE:
      // The close button during a run asks the run to end at its next pause.
      if (form_.FormCloseQuery()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // Without the hook, the window can go while the thread's message loop carries on.
      if (hooks_.quit_on_destroy) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void QuenlarWindow::on_command(int id, int code) {
  // Edits report changes and focus through the same message with other codes, which are dropped
  // here.
  if (code != BN_CLICKED) return;
  if (id == kBitBtn1) {
    handle(&TFrmQuenlar::BitBtn1Click);
  } else if (id >= kRadioButton1 && id < kRadioButton1 + 5) {
    // An automatic radio button has changed the checks before it notifies, so the new choice can
    // be read already.
    follow_tab_stop(kRadioButton1);
    handle(&TFrmQuenlar::RadioButton1Click);
  } else if (id >= kRadioButton11 && id < kRadioButton11 + 5) {
    follow_tab_stop(kRadioButton11);
    handle(&TFrmQuenlar::RadioButton11Click);
  }
}

// Moves the set's single tab stop to the checked button, so that Tab enters at the current choice:
// with the third checked, the third gains WS_TABSTOP and the other four lose it.
void QuenlarWindow::follow_tab_stop(int first_id) {
  const HWND group = GetDlgItem(hwnd_, first_id == kRadioButton1 ? kGroupBox1 : kGroupBox2);
  for (int id = first_id; id < first_id + 5; ++id) {
    const HWND radio = GetDlgItem(group, id);
    const bool on = SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const LONG style = GetWindowLongW(radio, GWL_STYLE);
    SetWindowLongW(radio, GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
  }
}

LRESULT QuenlarWindow::on_colour(HDC dc, HWND control) {
  const layout::ControlRow* entry = row_of(GetDlgCtrlID(control));
  if (entry != nullptr && entry->colour != layout::Colour::Default) {
    const layout::Rgb colour = layout::rgb(entry->colour);
    SetTextColor(dc, RGB(colour.red, colour.green, colour.blue));
  }
  // The text's background matches the brush returned, or each caption would stand on a patch of
  // another colour. The brush belongs to the system and must not be deleted.
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void QuenlarWindow::handle(void (TFrmQuenlar::*handler)()) {
  run_handler(*this, [this, handler] { (form_.*handler)(); });
}

std::string QuenlarWindow::text(Control control) const {
  const HWND item = this->control(control);
  if (layout::row(control).kind == layout::Kind::MaskedEdit) return masked_field_text(item);
  const int length = GetWindowTextLengthW(item);
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(item, buffer.data(), length + 1);
  // The length asked for beforehand may be larger than what is copied; cutting to the copied count
  // also drops the terminator.
  buffer.resize(static_cast<std::size_t>(copied));
  return wide::narrowed(buffer);
}

void QuenlarWindow::set_text(Control control, const std::string& text) {
  const HWND item = this->control(control);
  // A masked edit takes its text through the mask, as text reads it, so literals and blanks stay
  // in place.
  if (layout::row(control).kind == layout::Kind::MaskedEdit) {
    set_masked_field_text(item, text);
  } else {
    SetWindowTextW(item, wide::widened(text).c_str());
  }
}

bool QuenlarWindow::checked(Control control) const {
  return SendMessageW(this->control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void QuenlarWindow::set_status(const std::string& text) {
  // SendMessageW returns only after the bar has handled the text, so the temporary string lives
  // long enough.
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

// Handles what is queued and returns without waiting. A click dispatched here runs its handler
// inside the one that called, before that one goes on.
void QuenlarWindow::process_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Posting the message again and then reading on would find it forever, so the function returns
    // at once.
    if (msg.message == WM_QUIT) {
      // The loop that waits for it gets it again.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    dispatch(msg);
  }
}

void QuenlarWindow::sleep(std::chrono::milliseconds duration) {
  // A hook replaces the real wait entirely.
  if (hooks_.sleep) return hooks_.sleep(duration);
  // duration must not be negative, as the count becomes an unsigned DWORD. The window answers
  // nothing during the wait.
  Sleep(static_cast<DWORD>(duration.count()));
}

// Goes by way of WM_CLOSE, so FormCloseQuery still decides. Once the window is gone the call does
// nothing.
void QuenlarWindow::close() {
  // Posted, so that the window ends once the click that asked for it is over.
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace quenlar::win32
