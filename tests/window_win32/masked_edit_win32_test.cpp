// The masked EDIT controls: what keys, pasting and setting a text do to them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "console/window_win32/masked_edit.h"

namespace quenlar::win32 {
namespace {

constexpr const char* kCnpjMask = "00\\.000\\.000\\/0000\\-00;1;_";
constexpr const char* kCpfMask = "000\\.000\\.000\\-00;1;_";

// An EDIT in a window of its own, made a masked edit.
class MaskedEditWin32 : public ::testing::Test {
 protected:
  void make(const char* notation) {
    mask_ = std::make_unique<EditMask>(notation);
    edit_ = CreateWindowExW(0, L"Edit", L"", WS_POPUP | ES_AUTOHSCROLL, 0, 0, 200, 24, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit_, nullptr);
    make_masked_edit(edit_, *mask_);
  }
  void TearDown() override {
    if (edit_ != nullptr) DestroyWindow(edit_);
  }

  std::string shown() const {
    wchar_t text[64] = {};
    GetWindowTextW(edit_, text, 64);
    return wide::narrowed(text);
  }
  DWORD caret() const {
    DWORD start = 0;
    SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    return start;
  }
  // Keys as the keyboard sends them: characters, "\b" for Backspace, "\x7f" for Delete.
  void type(const std::string& keys) {
    for (const char key : keys) {
      if (key == '\x7f') {
        SendMessageW(edit_, WM_KEYDOWN, VK_DELETE, 0);
      } else {
        SendMessageW(edit_, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(key)), 0);
      }
    }
  }

  std::unique_ptr<EditMask> mask_;
  HWND edit_ = nullptr;
};

struct KeysCase {
  const char* mask;
  int select_from, select_to;  // before the keys
  std::string keys;
  const char* shown;
  const char* text;
  DWORD caret;
};

TEST_F(MaskedEditWin32, KeysFillOnlyDigitPositionsAndStepOverLiterals) {
  const std::vector<KeysCase> cases{
      // Digits fill the positions and the caret steps over the literals.
      {kCnpjMask, 0, 0, "12345678000195", "12.345.678/0001-95", "12.345.678/0001-95", 18},
      {kCnpjMask, 0, 0, "123", "12.3__.___/____-__", "12.3  .   /    -  ", 4},
      {kCpfMask, 0, 0, "12345678901", "123.456.789-01", "123.456.789-01", 14},
      // Other characters are refused; a typed literal steps over its own place.
      {kCnpjMask, 0, 0, "a1b2 c3", "12.3__.___/____-__", "12.3  .   /    -  ", 4},
      {kCnpjMask, 0, 0, "12.3", "12.3__.___/____-__", "12.3  .   /    -  ", 4},
      {kCpfMask, 0, 0,
       "\xc3\xa9"
       "7",
       "7__.___.___-__", "7  .   .   -  ", 1},
      // Digits past the last position are dropped.
      {kCpfMask, 0, 0, "123456789019999", "123.456.789-01", "123.456.789-01", 14},
      // Backspace empties the digit before the caret, over the literals.
      {kCpfMask, 0, 0, "1234\b\b", "12_.___.___-__", "12 .   .   -  ", 2},
      // Delete empties the digit at the caret and the caret stays.
      {kCpfMask, 0, 0, "1234\b\b\x7f", "12_.___.___-__", "12 .   .   -  ", 2},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.keys);
    make(c.mask);
    SendMessageW(edit_, EM_SETSEL, c.select_from, c.select_to);
    type(c.keys);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(masked_field_text(edit_), c.text);
    EXPECT_EQ(caret(), c.caret);
    DestroyWindow(edit_);
    edit_ = nullptr;
  }
}

TEST_F(MaskedEditWin32, DigitsTypedAfterAClickAnywhereInTheEmptyFieldFillItFromItsStart) {
  for (const int x : {2, 60, 100, 190}) {
    SCOPED_TRACE(x);
    make(kCnpjMask);
    // The click as the mouse sends it: the edit puts its caret under the
    // pointer on the press, the mask moves it on the release.
    SendMessageW(edit_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 10));
    SendMessageW(edit_, WM_LBUTTONUP, 0, MAKELPARAM(x, 10));
    EXPECT_EQ(caret(), 0u);
    type("11222333000181");
    EXPECT_EQ(shown(), "11.222.333/0001-81");
    DestroyWindow(edit_);
    edit_ = nullptr;
  }
  // Partly filled: a click past the digits goes on from the first blank.
  make(kCnpjMask);
  type("11222");
  SendMessageW(edit_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(190, 10));
  SendMessageW(edit_, WM_LBUTTONUP, 0, MAKELPARAM(190, 10));
  EXPECT_EQ(caret(), 7u);
}

TEST_F(MaskedEditWin32, TypingOverASelectionEmptiesItFirst) {
  make(kCpfMask);
  type("12345678901");
  SendMessageW(edit_, EM_SETSEL, 4, 11);  // "456.789"
  type("9");
  EXPECT_EQ(shown(), "123.9__.___-01");
  EXPECT_EQ(masked_field_text(edit_), "123.9  .   -01");
  SendMessageW(edit_, EM_SETSEL, 0, 14);
  type("\b");
  EXPECT_EQ(shown(), "___.___.___-__");
}

TEST_F(MaskedEditWin32, PastedTextKeepsOnlyItsDigitsAndSetTextFitsTheMask) {
  make(kCnpjMask);
  ASSERT_TRUE(OpenClipboard(edit_));
  EmptyClipboard();
  const std::wstring pasted = L"CNPJ: 11.222.333/0001-81";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), pasted.c_str(), (pasted.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
  SendMessageW(edit_, WM_PASTE, 0, 0);
  EXPECT_EQ(shown(), "11.222.333/0001-81");

  // Another program's WM_SETTEXT goes through the mask too.
  SetWindowTextW(edit_, L"12345678000195");
  EXPECT_EQ(shown(), "12.345.678/0001-95");
  set_masked_field_text(edit_, "  .345.678/0001-9 ");
  EXPECT_EQ(shown(), "__.345.678/0001-9_");
  EXPECT_EQ(masked_field_text(edit_), "  .345.678/0001-9 ");
  EXPECT_EQ(SendMessageW(edit_, EM_GETMODIFY, 0, 0), FALSE);
}

}  // namespace
}  // namespace quenlar::win32
