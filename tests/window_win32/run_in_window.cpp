// run_in_window.exe SECONDS SENHA_FARMACIA SENHA_VENDEDOR: the operator at
// Quenlar.exe, from another process. Waits for the window, types the two
// passwords (the other fields come from Quenlar.ini), presses "Executar o
// Teste", and waits for the run's message box: prints its text and the status
// bar's, presses OK and waits for the window to close. Exit status 0 when a
// message box came and the window then closed, 1 otherwise (the window is
// then closed).
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/wide_text.h"
#include "console/window_win32/quenlar_window.h"

namespace {

using quenlar::win32::kWindowClass;

std::string text_of(HWND hwnd) {
  wchar_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return quenlar::wide::narrowed(text);
}

std::string status_of(HWND window) {
  const HWND bar = GetDlgItem(window, quenlar::win32::kStatusBar1);
  wchar_t text[256] = {};
  // Another process's window: the text comes back through WM_GETTEXT's
  // marshalling, which the status bar answers with its first part.
  SendMessageW(bar, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return quenlar::wide::narrowed(text);
}

HWND control(HWND window, int id) {
  const HWND group = GetDlgItem(window, quenlar::win32::kGroupBox3);
  return GetDlgItem(group, id);
}

struct BoxSearch {
  DWORD process;
  HWND found;
};

// Stops at a visible message box of the searched process. A function of its
// own: a lambda has no stdcall form for 32-bit Windows.
BOOL CALLBACK find_box(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == search->process && std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A message box of the window's process.
HWND message_box_of(DWORD process) {
  BoxSearch search{process, nullptr};
  EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: run_in_window.exe SECONDS SENHA_FARMACIA SENHA_VENDEDOR\n");
    return 2;
  }
  const int tenths = std::atoi(argv[1]) * 10;
  HWND window = nullptr;
  for (int waited = 0; waited < tenths && window == nullptr; ++waited) {
    window = FindWindowW(kWindowClass, nullptr);
    if (window != nullptr && !IsWindowVisible(window)) window = nullptr;
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::printf("no window within %s seconds\n", argv[1]);
    return 1;
  }
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);

  SetWindowTextW(control(window, quenlar::win32::kEdtSenhaFarma),
                 quenlar::wide::widened(argv[2]).c_str());
  SetWindowTextW(control(window, quenlar::win32::kEdtSenhaVendedor),
                 quenlar::wide::widened(argv[3]).c_str());
  // The click, as the button tells its parent; posted, since the run keeps
  // the window's thread until it ends.
  const HWND button = GetDlgItem(window, quenlar::win32::kBitBtn1);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(quenlar::win32::kBitBtn1, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));

  HWND box = nullptr;
  for (int waited = 0; waited < tenths && box == nullptr; ++waited) {
    box = message_box_of(process);
    if (box == nullptr) Sleep(100);
  }
  if (box == nullptr) {
    std::printf("no message box within %s seconds; status: %s\n", argv[1],
                status_of(window).c_str());
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 1;
  }
  std::printf("status: %s\n", status_of(window).c_str());
  std::printf("message: %s\n", text_of(GetDlgItem(box, 0xFFFF)).c_str());
  std::fflush(stdout);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  for (int waited = 0; waited < tenths; ++waited) {
    if (!IsWindow(window)) return 0;
    Sleep(100);
  }
  std::printf("the window stayed open after the message box\n");
  PostMessageW(window, WM_CLOSE, 0, 0);
  return 1;
}
