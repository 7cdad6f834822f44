// The Windows window's diagnosis, under Wine: the system menu holds
// "Diagnóstico da conexão…", which (and Ctrl+Shift+D) opens the dialog whose
// layers fill in off the window's thread; the copy button fills the clipboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "common/wide_text.h"
#include "console/window_win32/diagnosis_dialog.h"
#include "console/window_win32/quenlar_window.h"

namespace quenlar::win32 {
namespace {

constexpr const char* kNowhere =
    "https://quenlar.invalid/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

std::string window_text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return wide::narrowed(text);
}

// Lets the thread's messages through until done() or the limit.
template <class Done>
bool pump_until(Done done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return true;
}

std::string clipboard_text(HWND owner) {
  if (!OpenClipboard(owner)) return "<no clipboard>";
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = wide::narrowed(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST(DiagnosisDialogWin32, TheSystemMenuOpensItAndTheLayersFillIn) {
  FormDeps deps;
  deps.client.endpoint = kNowhere;
  QuenlarWindow window(std::move(deps), WindowHooks{{}, L"Quenlar", false});
  window.show(SW_SHOWNORMAL);

  // The item sits in the window's system menu.
  const HMENU menu = GetSystemMenu(window.hwnd(), FALSE);
  wchar_t caption[64] = {};
  ASSERT_GT(GetMenuStringW(menu, kDiagnosisCommand, caption, 64, MF_BYCOMMAND), 0);
  EXPECT_EQ(wide::narrowed(caption), "Diagnóstico da conexão…");

  SendMessageW(window.hwnd(), WM_SYSCOMMAND, kDiagnosisCommand, 0);
  const HWND dialog = FindWindowW(kDiagnosisClass, nullptr);
  ASSERT_NE(dialog, nullptr) << "the menu item opened no dialog";
  EXPECT_EQ(window_text(dialog), "Diagnóstico da conexão");
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), window.hwnd());

  DiagnosisDialog* open = window.open_diagnosis();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->hwnd(), dialog) << "a second request made a second dialog";
  ASSERT_TRUE(pump_until([open] { return open->finished(); }, std::chrono::seconds(60)));
  const std::string text = open->text();
  EXPECT_EQ(text.rfind(std::string("Diagnóstico da conexão com ") + kNowhere, 0), 0u) << text;
  EXPECT_NE(text.find("\n[falha] nome: o nome quenlar.invalid não existe"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n[não verificado] conexão: aguarda a camada \"nome\""), std::string::npos)
      << text;

  // The copy button puts the whole on the clipboard, with Windows' line ends.
  const HWND copy = FindWindowExW(dialog, nullptr, L"BUTTON", L"Copiar diagnóstico");
  ASSERT_NE(copy, nullptr);
  SendMessageW(copy, BM_CLICK, 0, 0);
  std::string expected;
  for (const char c : text) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(clipboard_text(window.hwnd()), expected);
}

TEST(DiagnosisDialogWin32, CtrlShiftDInAFieldOpensIt) {
  FormDeps deps;
  deps.client.endpoint = kNowhere;
  QuenlarWindow window(std::move(deps), WindowHooks{{}, L"Quenlar", false});
  window.show(SW_SHOWNORMAL);
  const HWND field = GetDlgItem(GetDlgItem(window.hwnd(), kGroupBox3), kEdtLoginFarma);
  ASSERT_NE(field, nullptr);
  SetFocus(field);
  // The key as the message loop receives it, with Ctrl and Shift held.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  PostMessageW(field, WM_KEYDOWN, 'D', 0);
  window.process_messages();
  ASSERT_TRUE(pump_until([] { return FindWindowW(kDiagnosisClass, nullptr) != nullptr; },
                         std::chrono::seconds(10)));
  keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  DiagnosisDialog* open = window.open_diagnosis();
  ASSERT_TRUE(pump_until([open] { return open->finished(); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace quenlar::win32
