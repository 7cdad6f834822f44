// The window on Windows, through the Win32 API as another program would see
// it: each control's class, place, size, caption, font and tab order, the
// fields it starts with, its message boxes and whole runs.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "common/wide_text.h"
#include "console/window_win32/application_title.h"
#include "console/window_win32/quenlar_window.h"
#include "run/scripted_service.h"
#include "service/soap_errors.h"

namespace quenlar::win32 {
namespace {

using quenlar::testing::ScriptedService;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// The buffer has one place more than the length, for the terminating null that GetWindowTextW
// writes. The count it returns leaves that null out, so the resize trims the string to the text
// itself. A window without text gives an empty string.
std::string window_text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return wide::narrowed(text);
}

// A name longer than 63 characters would be cut. The longest one compared in these tests,
// "msctls_statusbar32", has 18. If the call fails the zeroed buffer reads as an empty name, which
// matches no expected class.
std::string class_name(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return wide::narrowed(name);
}

// A control's rectangle in its parent's client area.
RECT place(HWND hwnd) {
  RECT rect;
  GetWindowRect(hwnd, &rect);
  // GetWindowRect answers in screen coordinates. A RECT is laid out as two POINTs, so mapping 2
  // points moves both corners into the parent's client area, the space in which kControls gives
  // its places.
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A control that was never given a font answers WM_GETFONT with null. The LOGFONTW then stays
// zeroed, with an empty face and height 0, and fails the comparison with any row of kControls.
LOGFONTW font_of(HWND hwnd) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  if (handle != nullptr) GetObjectW(handle, sizeof font, &font);
  return font;
}

// A message box as the operator saw it.
struct Box {
  std::string caption;
  std::string text;
  // Set when a visible Static of the icon type holds an icon. Plain message boxes have none, so
  // this tells an error box from a refusal or success message.
  bool error_icon = false;
  // Counts the visible children of class Button. A box with OK alone gives 1.
  int buttons = 0;

  // Compares all four members, so a test can check a whole list of boxes with one EXPECT_EQ.
  friend bool operator==(const Box&, const Box&) = default;
  // GoogleTest finds this operator and uses it to print the boxes when a comparison fails.
  friend std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << "{\"" << box.caption << "\", \"" << box.text << "\", "
               << (box.error_icon ? "error icon" : "no icon") << ", " << box.buttons
               << " button(s)}";
  }
};

// Every message box of this thread is read and closed with OK by a thread
// timer, which runs inside the box's own message loop.
std::vector<Box>* g_boxes = nullptr;

// Called for each top-level window of the thread. Every path returns TRUE, because FALSE would end
// the enumeration and leave later boxes unread and open, with the test waiting in their message
// loops.
BOOL CALLBACK read_and_close_box(HWND hwnd, LPARAM) {
  // "#32770" is the system's class for dialogs, message boxes among them. A box that is not
  // visible yet is left for a later tick of the timer, when its contents are complete.
  if (class_name(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
  Box box;
  box.caption = window_text(hwnd);
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (class_name(child) == "Button") ++box.buttons;
    // The static's type is a number in the low bits of its style, so it is masked out before
    // comparing; other style bits may be set beside it. STM_GETICON answers 0 when the control
    // holds no icon.
    if (class_name(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON &&
        SendMessageW(child, STM_GETICON, 0, 0) != 0) {
      box.error_icon = true;
    }
  }
  // The text of a message box stands in the static control with identifier 0xFFFF.
  box.text = window_text(GetDlgItem(hwnd, 0xFFFF));
  if (g_boxes != nullptr) g_boxes->push_back(box);
  // Posted, so the box closes only after this enumeration has returned. Posted messages are
  // retrieved before timer messages, so the box takes its OK before the next tick could record it
  // a second time.
  PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
  return TRUE;
}

// A timer procedure is called by whichever loop dispatches WM_TIMER on the thread, and a message
// box's own loop does so too. That is how a box gets closed while the test is still blocked inside
// the call that opened it.
void CALLBACK close_boxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), read_and_close_box, 0);
}

// The status bar's texts as they are set, in order.
LRESULT CALLBACK record_status(HWND bar, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR texts) {
  // The low byte of wparam is the part's index and the next byte the way it is drawn, so only the
  // low byte is compared. The text is copied at once, since the pointer in lparam need not outlive
  // the message.
  if (message == SB_SETTEXTW && LOBYTE(LOWORD(wparam)) == 0) {
    reinterpret_cast<std::vector<std::string>*>(texts)->push_back(
        wide::narrowed(reinterpret_cast<const wchar_t*>(lparam)));
  }
  // The message goes on to the bar, so recording changes nothing of what it shows.
  return DefSubclassProc(bar, message, wparam, lparam);
}

// Gives each test a folder, a scripted service and a timer that closes message boxes. A test
// changes service_, the saved file or on_sleep_ as it needs, calls open(), acts on the controls,
// and then compares what boxes_, status_ and sleeps_ recorded. The service and the file must be
// ready before open(), which takes both.
class WindowWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests apart, also when several processes run
    // them at once. Process numbers are used again, so whatever an earlier run left under the same
    // name is removed first.
    folder_ = fs::temp_directory_path() /
              ("quenlar-window-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ini_ = (folder_ / "Quenlar.ini").string();
    service_ = std::make_shared<ScriptedService>();
    // Set before the timer starts, so that each box it closes is also recorded.
    g_boxes = &boxes_;
    // Without a window the system chooses the timer's identifier and returns it. TearDown needs
    // that value to stop the timer.
    timer_ = SetTimer(nullptr, 0, 20, close_boxes);
  }

  void TearDown() override {
    // The order matters. The window goes first, and its last messages are let through while the
    // timer and the recorders still exist. Only then is the timer stopped and g_boxes cleared,
    // since boxes_ ends with the fixture.
    window_.reset();
    pump();
    KillTimer(nullptr, timer_);
    g_boxes = nullptr;
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that is still in use cannot make
    // the teardown fail.
    fs::remove_all(folder_, ignored);
  }

  FormDeps deps() {
    FormDeps deps;
    // The lambda keeps its own pointer to the service as it is at this call. Giving service_ a new
    // object later reaches only windows opened afterwards, while changing the replies of the same
    // object also reaches a window already open.
    deps.service = [service = service_] { return service; };
    // A fixed answer in place of the station's real one, so a run does not depend on the machine.
    deps.station_dna = [](const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&) { return std::string("DNA"); };
    deps.ini_path = ini_;
    return deps;
  }

  // The window as the program makes it: created, FormCreate run, shown.
  QuenlarWindow& open(FormDeps form_deps) {
    WindowHooks hooks;
    hooks.title = L"Quenlar";
    hooks.quit_on_destroy = false;
    // Records the pause and returns at once, so a run's countdowns take no real time. The duration
    // is added before on_sleep_ is called, so inside that hook sleeps_.size() is the number of the
    // current pause, counted from 1.
    hooks.sleep = [this](milliseconds duration) {
      sleeps_.push_back(duration);
      if (on_sleep_) on_sleep_();
    };
    // When a test opens a window in a loop, the new one is created before the one it replaces is
    // destroyed. From here on item() looks in the new window.
    window_ = std::make_unique<QuenlarWindow>(std::move(form_deps), std::move(hooks));
    // Attached before create_form, so that any text the form sets while it is created is recorded
    // too.
    SetWindowSubclass(item(kStatusBar1), record_status, 1, reinterpret_cast<DWORD_PTR>(&status_));
    window_->create_form();
    window_->show(SW_SHOWNOACTIVATE);
    pump();
    return *window_;
  }
  QuenlarWindow& open() { return open(deps()); }

  // A control by its identifier, wherever it stands.
  HWND item(int id) const {
    // GetDlgItem searches direct children only, so the window is tried first and then each group
    // box. Needs an open window; gives null when no control has the identifier.
    const HWND hwnd = window_->hwnd();
    if (HWND direct = GetDlgItem(hwnd, id)) return direct;
    for (int group : {kGroupBox1, kGroupBox2, kGroupBox3}) {
      if (HWND inner = GetDlgItem(GetDlgItem(hwnd, group), id)) return inner;
    }
    return nullptr;
  }

  // BM_CLICK makes the button behave as if pressed and released with the mouse. It is sent, so it
  // returns only after the parent has handled the click.
  void click(int id) { SendMessageW(item(id), BM_CLICK, 0, 0); }

  // Lets the window's pending messages through, as the message loop would.
  static void pump() {
    MSG msg;
    // Emptying the queue once would not do: timer messages arise only as time passes. Fifty rounds
    // with a sleep in each last about 50 ms or more, enough for the 20 ms timer to tick and for
    // messages that follow from others to arrive.
    for (int round = 0; round < 50; ++round) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(1);
    }
  }

  // Binary mode keeps each "\r\n" of the text as it is, where text mode would write "\r\r\n". The
  // temporary stream closes at the end of the statement, so the file is complete before a window
  // reads it.
  void write_ini(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
  std::string read_ini() const {
    // Binary again, so the line ends come back unchanged. A file that is not there reads as an
    // empty string.
    std::ifstream in(ini_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  std::string ini_;
  std::shared_ptr<ScriptedService> service_;
  std::unique_ptr<QuenlarWindow> window_;
  std::vector<Box> boxes_;
  // The texts set in the bar's first part, filled by record_status, which holds this vector's
  // address.
  std::vector<std::string> status_;
  std::vector<milliseconds> sleeps_;
  // Called at each pause of a run, on the window's thread, so a test can act in the middle of a
  // run. Left empty, it is skipped.
  std::function<void()> on_sleep_;
  UINT_PTR timer_ = 0;
};

// The window itself: class, caption, fixed single border, client area.
TEST_F(WindowWin32, IsAFixedWindowWithACloseButtonAndItsClientAreaCentred) {
  const HWND hwnd = open().hwnd();
  ASSERT_NE(hwnd, nullptr);
  // An assertion that stops the test, since at another DPI every measure below would differ.
  ASSERT_EQ(window_->dpi(), 96u) << "the tables below are at 96 DPI";
  EXPECT_EQ(class_name(hwnd), "TFrmQuenlar");
  EXPECT_EQ(window_text(hwnd), "Quenlar");
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // WS_CAPTION is two bits, one of which is WS_BORDER. Testing for non-zero would accept a window
  // with a border and no caption, so both bits are required.
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, 565);
  EXPECT_EQ(client.bottom - client.top, 273);

  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the structure's size is filled in first.
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame;
  GetWindowRect(hwnd, &frame);
  const RECT& work = monitor.rcWork;
  // The work area leaves out the taskbar. Halving whole pixels can put two equal centres one
  // apart, hence the tolerance of 1.
  EXPECT_NEAR((frame.left + frame.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// One row of kControls. The rows are filled by position, so a change in the order of these members
// must be made in the table as well.
struct ControlCase {
  const char* name;
  int id;
  int parent;  // 0: the window
  const char* window_class;
  RECT rect;  // left, top, right, bottom at 96 DPI
  const char* caption;
  const char* face;
  LONG height;  // font height in pixels, negative: character height
  bool bold;
  bool fits_caption;  // may be wider than designed, to show its whole caption
};

constexpr const char* kSans = "MS Sans Serif";

// Places at 96 DPI: left, top, left + width, top + height in the parent's client area.
// One control a row, as the layout reads.
// clang-format off
const std::vector<ControlCase> kControls{
    {"GroupBox1", kGroupBox1, 0, "Button", {8, 0, 137, 137}, "CPF do Comprador", "Arial", -12, true, false},
    {"RadioButton1", kRadioButton1, kGroupBox1, "Button", {8, 19, 121, 36}, "555.555.553-93", "Arial", -13, true, true},
    {"RadioButton2", kRadioButton1 + 1, kGroupBox1, "Button", {8, 43, 121, 60}, "777.777.773-43", "Arial", -13, true, true},
    {"RadioButton3", kRadioButton1 + 2, kGroupBox1, "Button", {8, 67, 121, 84}, "888.888.882-92", "Arial", -13, true, true},
    {"RadioButton4", kRadioButton1 + 3, kGroupBox1, "Button", {8, 92, 121, 109}, "888.888.887-05", "Arial", -13, true, true},
    {"RadioButton5", kRadioButton1 + 4, kGroupBox1, "Button", {8, 115, 121, 132}, "999.999.994-84", "Arial", -13, true, true},
    {"GroupBox2", kGroupBox2, 0, "Button", {144, 0, 561, 137}, "Medicamento Vendido", "Arial", -12, true, false},
    {"RadioButton11", kRadioButton11, kGroupBox2, "Button", {8, 19, 353, 36}, "7899095201484 GLICEFOR 850 MG COM CT 03 BL X 10 ", "Arial", -13, true, true},
    {"RadioButton12", kRadioButton11 + 1, kGroupBox2, "Button", {8, 43, 353, 60}, "7899095201781 GLICAMIN 5 MG COM CT 02 BL X 15 ", "Arial", -13, true, true},
    {"RadioButton13", kRadioButton11 + 2, kGroupBox2, "Button", {8, 67, 345, 84}, "7898331960390 LABOPRIL 25MG COMP CX 3 BL X 10 ", "Arial", -13, true, true},
    {"RadioButton14", kRadioButton11 + 3, kGroupBox2, "Button", {8, 91, 337, 108}, "7896523206486 METFORMED 500 MG CT 2 BL X 15 ", "Arial", -13, true, true},
    {"RadioButton15", kRadioButton11 + 4, kGroupBox2, "Button", {8, 115, 345, 132}, "7899095200067 CAPOX 25 MG COMP. CT 02 BL X 15 ", "Arial", -13, true, true},
    {"BitBtn1", kBitBtn1, 0, "Button", {392, 216, 561, 249}, "Executar o Teste", "Arial", -12, true, false},
    {"StatusBar1", kStatusBar1, 0, "msctls_statusbar32", {0, 254, 565, 273}, "", kSans, -11, false, false},
    {"GroupBox3", kGroupBox3, 0, "Button", {8, 144, 561, 209}, "", kSans, -11, false, false},
    {"Label3", kLabel3, kGroupBox3, "Static", {16, 16, 103, 31}, "CNPJ Farmácia", "Arial", -12, true, true},
    {"Label5", kLabel5, kGroupBox3, "Static", {144, 16, 231, 31}, "Login Farmácia", "Arial", -12, true, true},
    {"Label4", kLabel4, kGroupBox3, "Static", {240, 16, 332, 31}, "Senha Farmácia", "Arial", -12, true, true},
    {"Label1", kLabel1, kGroupBox3, "Static", {344, 16, 423, 31}, "CPF Vendedor", "Arial", -12, true, true},
    {"Label2", kLabel2, kGroupBox3, "Static", {448, 16, 541, 31}, "Senha Vendedor", "Arial", -12, true, true},
    {"EdtCNPJ", kEdtCNPJ, kGroupBox3, "Edit", {8, 32, 137, 53}, "__.___.___/____-__", kSans, -11, true, false},
    {"EdtLoginFarma", kEdtLoginFarma, kGroupBox3, "Edit", {144, 32, 233, 53}, "", kSans, -11, true, false},
    {"EdtSenhaFarma", kEdtSenhaFarma, kGroupBox3, "Edit", {240, 32, 329, 53}, "", kSans, -11, true, false},
    {"EdtCPFVendedor", kEdtCPFVendedor, kGroupBox3, "Edit", {336, 32, 440, 53}, "___.___.___-__", kSans, -11, true, false},
    {"EdtSenhaVendedor", kEdtSenhaVendedor, kGroupBox3, "Edit", {448, 32, 545, 53}, "", kSans, -11, true, false},
    {"CheckBox1", kCheckBox1, 0, "Button", {8, 224, 385, 241}, "Enviar hora para compatibilidade com o DATASUS", "Arial", -15, true, false},
};
// clang-format on

TEST_F(WindowWin32, EveryControlHasItsClassPlaceSizeCaptionAndFont) {
  open();
  ASSERT_EQ(window_->dpi(), 96u);
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    // The control is looked up under its designed parent and not with item(), which would also
    // find it in another group box. A control in the wrong parent therefore fails here.
    const HWND parent = c.parent == 0 ? window_->hwnd() : GetDlgItem(window_->hwnd(), c.parent);
    const HWND hwnd = GetDlgItem(parent, c.id);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(class_name(hwnd), c.window_class);
    EXPECT_EQ(window_text(hwnd), c.caption);
    const RECT rect = place(hwnd);
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
    if (c.fits_caption) {
      // Never narrower than designed, and never past its group box.
      RECT room;
      // The room is the parent's client area, the same space place() answers in, so the two right
      // edges can be compared directly.
      GetClientRect(parent, &room);
      EXPECT_GE(rect.right, c.rect.right);
      EXPECT_LE(rect.right, room.right);
    } else {
      EXPECT_EQ(rect.right, c.rect.right);
    }
    const LOGFONTW font = font_of(hwnd);
    EXPECT_EQ(wide::narrowed(font.lfFaceName), c.face);
    EXPECT_EQ(font.lfHeight, c.height);
    // Weights are numbers, 400 for normal and 700 for bold, so any weight from FW_BOLD up counts
    // as bold.
    EXPECT_EQ(font.lfWeight >= FW_BOLD, c.bold);
  }
}

TEST_F(WindowWin32, GroupBoxesAreGroupBoxesAndPasswordsAreMasked) {
  open();
  for (int id : {kGroupBox1, kGroupBox2, kGroupBox3}) {
    // Button types are numbers in the low bits, not separate flags, so they are masked and
    // compared as a whole.
    EXPECT_EQ(GetWindowLongW(item(id), GWL_STYLE) & BS_TYPEMASK, BS_GROUPBOX) << id;
  }
  for (int id = kRadioButton1; id < kRadioButton1 + 5; ++id) {
    EXPECT_EQ(GetWindowLongW(item(id), GWL_STYLE) & BS_TYPEMASK, BS_AUTORADIOBUTTON) << id;
  }
  EXPECT_EQ(GetWindowLongW(item(kCheckBox1), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
  for (int id : {kEdtSenhaFarma, kEdtSenhaVendedor}) {
    EXPECT_NE(GetWindowLongW(item(id), GWL_STYLE) & ES_PASSWORD, 0) << id;
  }
  for (int id : {kEdtCNPJ, kEdtLoginFarma, kEdtCPFVendedor}) {
    EXPECT_EQ(GetWindowLongW(item(id), GWL_STYLE) & ES_PASSWORD, 0) << id;
  }
  // A new window has the first patient and the first medicine chosen, and the check box clear.
  EXPECT_EQ(SendMessageW(item(kRadioButton1), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(item(kRadioButton11), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(item(kCheckBox1), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Asked with no array to fill, SB_GETPARTS answers with the number of parts alone.
  EXPECT_EQ(SendMessageW(item(kStatusBar1), SB_GETPARTS, 0, 0), 1);
  // The low word is the text's length; the high word tells how it is drawn and is masked off.
  EXPECT_EQ(SendMessageW(item(kStatusBar1), SB_GETTEXTLENGTHW, 0, 0) & 0xFFFF, 0);
}

// Follows Tab from the first stop until it comes round to it again, and returns the identifiers in
// that order. The limit of 30 ends the walk if the order never leads back to the first stop, so a
// wrong order fails the comparison and does not hang the test.
std::vector<int> tab_stops(HWND window) {
  std::vector<int> ids;
  const HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  HWND current = first;
  do {
    ids.push_back(GetDlgCtrlID(current));
    current = GetNextDlgTabItem(window, current, FALSE);
  } while (current != nullptr && current != first && ids.size() < 30);
  return ids;
}

TEST_F(WindowWin32, TabGoesThroughTheGroupsInTheDesignedOrder) {
  open();
  // One stop per group of radio buttons, on its selected one; the seller's
  // fields before the pharmacy's.
  const std::vector<int> designed{kRadioButton1,   kRadioButton11,    kBitBtn1,
                                  kEdtCPFVendedor, kEdtSenhaVendedor, kEdtCNPJ,
                                  kEdtSenhaFarma,  kEdtLoginFarma,    kCheckBox1};
  EXPECT_EQ(tab_stops(window_->hwnd()), designed);

  // Within each group box of radio buttons, top to bottom.
  for (int group : {kGroupBox1, kGroupBox2}) {
    // The children are walked in their stacking order, which is the order dialog navigation uses
    // among them.
    std::vector<int> order;
    for (HWND child = GetWindow(item(group), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      order.push_back(GetDlgCtrlID(child));
    }
    const int first = group == kGroupBox1 ? kRadioButton1 : kRadioButton11;
    EXPECT_EQ(order, (std::vector<int>{first, first + 1, first + 2, first + 3, first + 4}));
  }

  // The stop follows the selection.
  click(kRadioButton11 + 3);
  // Entry 1 is the stop in the medicine group. With the fourth medicine clicked it becomes
  // kRadioButton11 + 3, and the other eight stops stay where they were.
  std::vector<int> moved = designed;
  moved[1] = kRadioButton11 + 3;
  EXPECT_EQ(tab_stops(window_->hwnd()), moved);
}

TEST_F(WindowWin32, TabFromTheSellersCpfGoesToTheSellersPasswordThenToTheCnpj) {
  open();
  SetFocus(item(kEdtCPFVendedor));
  ASSERT_EQ(GetFocus(), item(kEdtCPFVendedor));
  for (int expected : {kEdtSenhaVendedor, kEdtCNPJ}) {
    // A Tab key made by hand for the focused control and given to the dialog navigation, as a
    // message loop would. Each pass starts from the field the one before it reached, so the list
    // is a path and its order matters.
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(window_->hwnd(), &tab));
    EXPECT_EQ(GetFocus(), item(expected));
  }
}

TEST_F(WindowWin32, ChoosingATestMedicineOrPatientKeepsItsCodeForTheRun) {
  QuenlarWindow& window = open();
  EXPECT_EQ(window.form().run_state().CPFPaciente, "555.555.553-93");
  EXPECT_EQ(window.form().run_state().CodBarras, "7899095201484");
  click(kRadioButton11 + 3);
  click(kRadioButton1 + 4);
  // The identifiers in a group are consecutive: + 3 is the fourth medicine and + 4 the fifth
  // patient, as in the rows of kControls.
  EXPECT_EQ(window.form().run_state().CodBarras, "7896523206486");
  EXPECT_EQ(window.form().run_state().CPFPaciente, "999.999.994-84");
  // Choosing another medicine clears the first one, which is what the automatic radio buttons of
  // one group do.
  EXPECT_EQ(SendMessageW(item(kRadioButton11), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// The masked fields' texts before anyone types, as the run reads them.
TEST_F(WindowWin32, UntouchedMaskedFieldsShowTheirLiteralsAndReadBlanks) {
  QuenlarWindow& window = open();
  EXPECT_EQ(window_text(item(kEdtCNPJ)), "__.___.___/____-__");
  EXPECT_EQ(window_text(item(kEdtCPFVendedor)), "___.___.___-__");
  // The same field read two ways: on the screen an empty position is "_", while the text the run
  // reads has a space there. The literals stand in both.
  EXPECT_EQ(window.text(Control::EdtCNPJ), "  .   .   /    -  ");
  EXPECT_EQ(window.text(Control::EdtCPFVendedor), "   .   .   -  ");
  EXPECT_EQ(TFrmQuenlar::ExtraiNumero(window.text(Control::EdtCNPJ)), "");
  // The limit is the length of the whole mask, literals included: 14 digits and 4 literals make 18
  // for the CNPJ, 11 digits and 3 literals make 14 for the CPF.
  EXPECT_EQ(SendMessageW(item(kEdtCNPJ), EM_GETLIMITTEXT, 0, 0), 18);
  EXPECT_EQ(SendMessageW(item(kEdtCPFVendedor), EM_GETLIMITTEXT, 0, 0), 14);
}

// What the saved file holds, and what each field must then show. The two masked fields are
// compared as shown on the screen, with "_" for blanks.
struct SavedCase {
  const char* name;
  std::string file;  // empty: no file
  std::string cnpj_shown, login, senha_farma, cpf_shown, senha_vendedor;
};

TEST_F(WindowWin32, FieldsAreRestoredFromTheSavedFile) {
  // A saved value is fitted to the mask again, so it need not be complete: "1234" becomes
  // "123.4__.___-__", and a CNPJ that lost its leading blanks still shows as an empty mask.
  const std::vector<SavedCase> cases{
      {"no file", "", "__.___.___/____-__", "", "", "___.___.___-__", ""},
      {"as a run wrote them, passwords in clear from an older file",
       "[DadosSolicitacao]\r\nCNPJ=12.345.678/0001-95\r\nLoginFarmacia=farmacia.demo\r\n"
       "SenhaFarmacia=demo-farmacia\r\nLoginVendedor=123.456.789-09\r\n"
       "SenhaVendedor=demo-vendedor\r\n",
       "12.345.678/0001-95", "farmacia.demo", "demo-farmacia", "123.456.789-09", "demo-vendedor"},
      {"untouched masked fields, their blanks trimmed by the file",
       "[DadosSolicitacao]\r\nCNPJ=.   .   /    -\r\nLoginVendedor=.   .   -\r\n",
       "__.___.___/____-__", "", "", "___.___.___-__", ""},
      {"partly typed", "[DadosSolicitacao]\r\nCNPJ=12.3  .   /    -  \r\nLoginVendedor=1234\r\n",
       "12.3__.___/____-__", "", "", "123.4__.___-__", ""},
  };
  for (const SavedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases use one folder, so the file of the case before is removed. Otherwise the "no
    // file" case would depend on its place in the list.
    fs::remove(ini_);
    if (!c.file.empty()) write_ini(c.file);
    QuenlarWindow& window = open();
    EXPECT_EQ(window_text(item(kEdtCNPJ)), c.cnpj_shown);
    EXPECT_EQ(window_text(item(kEdtLoginFarma)), c.login);
    EXPECT_EQ(window.text(Control::EdtSenhaFarma), c.senha_farma);
    EXPECT_EQ(window_text(item(kEdtCPFVendedor)), c.cpf_shown);
    EXPECT_EQ(window.text(Control::EdtSenhaVendedor), c.senha_vendedor);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  }
}

// The six texts of one countdown, from 5 down to 0. Each is followed by one pause.
const std::vector<std::string> kCountdown{
    "Aguardando 5 segundos para a próxima fase...", "Aguardando 4 segundos para a próxima fase...",
    "Aguardando 3 segundos para a próxima fase...", "Aguardando 2 segundos para a próxima fase...",
    "Aguardando 1 segundos para a próxima fase...", "Aguardando 0 segundos para a próxima fase...",
};

// Puts several lists end to end, so that an expected sequence can mix single texts with whole
// countdowns.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(WindowWin32, AScriptedRunShowsItsStatusTextsThenTheSuccessMessageAndCloses) {
  open();
  SetWindowTextW(item(kEdtLoginFarma), L"farmacia.demo");
  SetWindowTextW(item(kEdtSenhaFarma), L"demo-farmacia");
  SetWindowTextW(item(kEdtSenhaVendedor), L"demo-vendedor");
  click(kBitBtn1);
  pump();

  EXPECT_EQ(status_, joined({{"Enviando Solicitação", "Solicitação Aprovada"},
                             kCountdown,
                             {"Autorização Aprovada"},
                             kCountdown,
                             {"Confirmação da Autorização Aprovada"},
                             kCountdown,
                             {"Extorno Aprovado"}}));
  // Three countdowns of six texts each, one pause of a second after every text: 3 x 6 = 18.
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(18, milliseconds(1000)));
  EXPECT_EQ(boxes_, (std::vector<Box>{{"Quenlar", "Teste realizado com sucesso!!!", false, 1}}));
  EXPECT_EQ(window_->hwnd(), nullptr) << "the window closes after a run that passed";
  // Stops the test when the count is wrong, since the next line reads the first entry.
  ASSERT_EQ(service_->estornos.size(), 1u);
  EXPECT_EQ(service_->estornos[0].in1.usuarioFarmacia, "farmacia.demo");

  // The fields were saved first, the passwords protected.
  const std::string saved = read_ini();
  EXPECT_NE(saved.find("LoginFarmacia=farmacia.demo"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("demo-farmacia"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("demo-vendedor"), std::string::npos) << saved;
  // Only the start of the stored value is compared: it marks a protected password, and what
  // follows it is not fixed here.
  EXPECT_NE(saved.find("SenhaFarmacia=QNLR"), std::string::npos) << saved;
}

// A script changes the replies of a fresh service. The status texts then show how far the run
// came, and the boxes how it ended.
struct EndCase {
  const char* name;
  std::function<void(ScriptedService&)> script;
  std::vector<std::string> status;
  std::vector<Box> boxes;
};

TEST_F(WindowWin32, ARefusalOrAnErrorIsShownAndTheWindowStaysOpen) {
  const std::vector<EndCase> cases{
      {"phase 1 refused",
       [](ScriptedService& s) {
         // A reply that came back but refuses the request. Its message is shown with " - M" added,
         // without the error icon.
         s.solicitacao = [] {
           auto reply = ScriptedService::autorizacao("10S", "");
           reply->descMensagemErro = "CPF do vendedor inválido";
           return reply;
         };
       },
       {"Enviando Solicitação", "Solicitação Reprovada"},
       {{"Quenlar", "CPF do vendedor inválido - M", false, 1}}},
      {"phase 1 raises",
       [](ScriptedService& s) {
         // The return type is written out because the body only throws; without it the lambda
         // would return void and not fit the member. The box adds a full stop to the exception's
         // message.
         s.solicitacao = []() -> std::shared_ptr<AutorizacaoDTO> {
           throw ESOAPError("Couldn't connect to server");
         };
       },
       {"Enviando Solicitação"},
       {{"Quenlar", "Couldn't connect to server.", true, 1}}},
      {"phase 3 raises something that is no error class",
       [](ScriptedService& s) {
         // An int carries no message, so the box falls back on "Unknown error.". The two earlier
         // phases pass, so their countdowns come first.
         s.recebimento = []() -> std::shared_ptr<ConfirmacaoRecebimentoDTO> { throw 42; };
       },
       joined({{"Enviando Solicitação", "Solicitação Aprovada"},
               kCountdown,
               {"Autorização Aprovada"},
               kCountdown}),
       {{"Quenlar", "Unknown error.", true, 1}}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so that no script carries over to the next. It must be made
    // before open(), which hands the service to the window.
    service_ = std::make_shared<ScriptedService>();
    c.script(*service_);
    boxes_.clear();
    status_.clear();
    open();
    click(kBitBtn1);
    pump();
    EXPECT_EQ(status_, c.status);
    EXPECT_EQ(boxes_, c.boxes);
    ASSERT_NE(window_->hwnd(), nullptr) << "the window stays open";
    EXPECT_TRUE(IsWindowVisible(window_->hwnd()));
    // The run has ended in the form as well, not only on the screen, so the button can start
    // another one.
    EXPECT_FALSE(window_->form().running());
  }
}

// A password the service echoes is masked in the boxes, or the service's text
// withheld when the password is short; the status texts stay as they are.
TEST_F(WindowWin32, APasswordTheServiceEchoesIsMaskedInTheBoxesAlone) {
  const std::string withheld(kWithheld);
  // The password is typed as the seller's. The service then repeats it twice, first in a refusal
  // and then in an exception, and each has its expected box text.
  struct Case {
    std::wstring password;
    std::string refusal;
    std::string fault;
  };
  // "c" also occurs inside "recusada", so a mask could not tell the password from the words around
  // it, and the whole text is withheld. "ç" is one character but two bytes in UTF-8, and still
  // counts as short. The long password is replaced alone, by eight asterisks.
  const std::vector<Case> cases{
      {L"c", withheld + " - M", withheld + "."},
      {L"\u00e7", withheld + " - M", withheld + "."},
      {L"S3nh@&<1", "Senha ******** recusada - M", "Falha: ********."},
  };
  for (const Case& c : cases) {
    const std::string password = wide::narrowed(c.password);
    SCOPED_TRACE(password);
    service_ = std::make_shared<ScriptedService>();
    service_->solicitacao = [password] {
      auto reply = ScriptedService::autorizacao("99S", "");
      reply->descMensagemErro = "Senha " + password + " recusada";
      return reply;
    };
    boxes_.clear();
    status_.clear();
    open();
    SetWindowTextW(item(kEdtSenhaVendedor), c.password.c_str());
    click(kBitBtn1);
    pump();
    EXPECT_EQ(status_, (std::vector<std::string>{"Enviando Solicitação", "Solicitação Reprovada"}));
    EXPECT_EQ(boxes_, (std::vector<Box>{{"Quenlar", c.refusal, false, 1}}));

    // Changes the same service object, so the window already open uses the new reply at its next
    // run. The refusal before it left that window open and ready for a second click.
    service_->solicitacao = [password]() -> std::shared_ptr<AutorizacaoDTO> {
      throw ERemotableException(MixedText::outside("Falha: " + password));
    };
    boxes_.clear();
    status_.clear();
    click(kBitBtn1);
    pump();
    EXPECT_EQ(status_, std::vector<std::string>{"Enviando Solicitação"});
    EXPECT_EQ(boxes_, (std::vector<Box>{{"Quenlar", c.fault, true, 1}}));
  }
}

TEST_F(WindowWin32, ClosingDuringARunEndsItAtItsNextPause) {
  open();
  // The close is posted at the second pause, so it waits in the queue. Texts 5 and 4 each have
  // their pause, text 3 is set and lets the close in, and text 2 never comes: hence three
  // countdown texts below.
  on_sleep_ = [this] {
    if (sleeps_.size() == 2) PostMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
  };
  click(kBitBtn1);
  pump();
  // The close waited for the next status text, which let it through; no
  // phase started after it.
  EXPECT_EQ(status_, joined({{"Enviando Solicitação", "Solicitação Aprovada"},
                             {kCountdown[0], kCountdown[1], kCountdown[2]}}));
  EXPECT_EQ(service_->solicitacoes.size(), 1u);
  EXPECT_TRUE(service_->confirmacoes.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(window_->hwnd(), nullptr);
}

TEST_F(WindowWin32, ASecondClickDuringARunStartsNoOtherRun) {
  open();
  // Sent, not posted, so the second click reaches the window while the run is still inside its
  // first pause.
  on_sleep_ = [this] {
    if (sleeps_.size() == 1) SendMessageW(item(kBitBtn1), BM_CLICK, 0, 0);
  };
  click(kBitBtn1);
  pump();
  EXPECT_EQ(service_->solicitacoes.size(), 1u);
  // One reversal shows that the first run went on to its last phase and was not disturbed by the
  // second click.
  EXPECT_EQ(service_->estornos.size(), 1u);
}

// A folder that cannot hold the file: every run stops at its first step.
TEST_F(WindowWin32, ASavedFileThatCannotBeWrittenStopsTheRunAndTheWindowStaysOpen) {
  FormDeps form_deps = deps();
  // The folder in between is never created, so the file can be neither read nor written. Opening
  // treats it as a missing file and shows no box; the first one comes when the run saves.
  form_deps.ini_path = (folder_ / "missing folder" / "Quenlar.ini").string();
  open(std::move(form_deps));
  click(kBitBtn1);
  pump();
  // The fields are saved before the first status text and before the service is called, so both
  // records stay empty.
  EXPECT_TRUE(status_.empty());
  EXPECT_TRUE(service_->solicitacoes.empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "Unable to write to " + (folder_ / "missing folder" / "Quenlar.ini").string() + ".");
  EXPECT_TRUE(boxes_[0].error_icon);
  EXPECT_NE(window_->hwnd(), nullptr);
}

// A password saved under another user, another platform or damaged: its
// field starts empty and the operator is told once, before any run, in one
// error box that names the fields.
TEST_F(WindowWin32, ASavedPasswordThatCannotBeUnprotectedIsEmptyAndSaidOnce) {
  // Only the start and the end of the message are compared, since the reason between them can hold
  // text that comes from the system.
  struct Case {
    const char* farmacia;
    const char* vendedor;
    const char* starts;
    const char* ends;
  };
  // In the first case one password cannot be opened, and the message is in the singular; the
  // seller's is plain text, which is accepted and not named. In the second both fail, and a single
  // box names both in the plural.
  const std::vector<Case> cases{
      {"QNLRW1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA", "vendedor-em-claro",
       "Não foi possível ler a senha salva do campo Senha Farmácia (o valor salvo não abre para "
       "este usuário do Windows",
       ". Digite-a de novo e execute o teste, que a salva outra vez."},
      {"QNLR1:c29tZXRoaW5nIHNlYWxlZA==", "QNLRW1:",
       "Não foi possível ler as senhas salvas dos campos Senha Farmácia (o valor foi protegido em "
       "outro sistema e só abre lá) e Senha Vendedor (",
       ". Digite-as de novo e execute o teste, que as salva outra vez."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.farmacia);
    boxes_.clear();
    // Written before open(), because the file is read while the window is being created.
    write_ini(std::string("[DadosSolicitacao]\r\nLoginFarmacia=farmacia.demo\r\nSenhaFarmacia=") +
              c.farmacia + "\r\nSenhaVendedor=" + c.vendedor + "\r\n");
    QuenlarWindow& window = open();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Quenlar");
    EXPECT_TRUE(boxes_[0].error_icon);
    EXPECT_EQ(boxes_[0].text.rfind(c.starts, 0), 0u) << boxes_[0].text;
    EXPECT_TRUE(boxes_[0].text.ends_with(c.ends)) << boxes_[0].text;
    EXPECT_EQ(window.text(Control::EdtSenhaFarma), "");
    // A password that cannot be opened empties its own field only; the login from the same file is
    // still restored.
    EXPECT_EQ(window_text(item(kEdtLoginFarma)), "farmacia.demo");
    EXPECT_NE(window.hwnd(), nullptr);
    EXPECT_TRUE(IsWindowVisible(window.hwnd()));
  }
}

TEST_F(WindowWin32, ASavedFileThatCannotBeReadIsSaidAndTheWindowOpens) {
  write_ini("[DadosSolicitacao]\r\nLoginFarmacia=farmacia.demo\r\n");
  // Another program holds the file and lets nobody read it.
  const HANDLE held = CreateFileW(wide::widened(ini_).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The handle shares nothing, so as long as it is open every other attempt to open the file
  // fails, for reading and for writing.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  QuenlarWindow& window = open();
  EXPECT_EQ(boxes_, (std::vector<Box>{{"Quenlar", "Unable to read " + ini_ + ".", true, 1}}));
  EXPECT_EQ(window_text(item(kEdtLoginFarma)), "");
  EXPECT_TRUE(IsWindowVisible(window.hwnd()));
  // The run cannot write it either: it stops at its first step.
  click(kBitBtn1);
  pump();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "Unable to write to " + ini_ + ".");
  EXPECT_TRUE(status_.empty());
  // Kept open until here, because the click above must still find the file locked. It has to be
  // closed before TearDown can remove the folder.
  CloseHandle(held);
}

TEST(ApplicationTitle, NameUpToItsFirstFullStopWithTheRestInLowerCase) {
  // The folder is dropped with either kind of slash, and the name ends at its first full stop:
  // "quenlar.v2.exe" gives "quenlar". The first letter stays as it was and the rest is lowered,
  // accented letters included. A name that starts with a full stop gives an empty title.
  const std::vector<std::pair<std::wstring, std::wstring>> cases{
      {L"C:\\Quenlar\\Quenlar.exe", L"Quenlar"},
      {L"C:\\Programas\\QUENLAR.EXE", L"Quenlar"},
      {L"Z:\\opt\\quenlar.v2.exe", L"quenlar"},
      {L"C:/Quenlar/ÉTUDE-Ç.exe", L"Étude-ç"},
      {L"C:\\Quenlar\\.hidden", L""},
      {L"quenlar", L"quenlar"},
      {L"", L""},
  };
  for (const auto& [path, title] : cases) {
    EXPECT_EQ(wide::narrowed(application_title(path)), wide::narrowed(title))
        << wide::narrowed(path);
  }
}

// At 144 DPI everything is half as large again: places, sizes and fonts.
TEST_F(WindowWin32, AboveNinetySixDpiTheLayoutScalesAsAWhole) {
  open();
  RECT suggested;
  GetWindowRect(window_->hwnd(), &suggested);
  // The message is sent by hand, so no monitor at 144 DPI is needed. Both halves of wparam carry
  // the new DPI, and lparam points to the rectangle proposed for the window, here the one it
  // already has.
  SendMessageW(window_->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window_->dpi(), 144u);
  RECT client;
  GetClientRect(window_->hwnd(), &client);
  // Halves round up: 565 x 1.5 = 847.5 gives 848, and 273 x 1.5 = 409.5 gives 410.
  EXPECT_EQ(client.right, 848);
  EXPECT_EQ(client.bottom, 410);
  struct Scaled {
    int id;
    RECT rect;
    LONG font_height;
  };
  // Each value is the 96 DPI one from kControls times 1.5. For EdtCNPJ, 8, 32, 137 and 53 become
  // 12, 48, 205.5 and 79.5, the last two rounded to 206 and 80. Font heights are negative and
  // round away from zero: -11 gives -16.5 and so -17.
  for (const Scaled& s :
       {Scaled{kGroupBox3, {12, 216, 842, 314}, -17}, Scaled{kBitBtn1, {588, 324, 842, 374}, -18},
        Scaled{kEdtCNPJ, {12, 48, 206, 80}, -17}, Scaled{kStatusBar1, {0, 381, 848, 410}, -17}}) {
    SCOPED_TRACE(s.id);
    const RECT rect = place(item(s.id));
    EXPECT_EQ(rect.left, s.rect.left);
    EXPECT_EQ(rect.top, s.rect.top);
    EXPECT_EQ(rect.right, s.rect.right);
    EXPECT_EQ(rect.bottom, s.rect.bottom);
    EXPECT_EQ(font_of(item(s.id)).lfHeight, s.font_height);
  }
}

}  // namespace
}  // namespace quenlar::win32
