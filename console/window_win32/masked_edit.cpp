#include "console/window_win32/masked_edit.h"

#include <commctrl.h>

#include <exception>
#include <string>

namespace quenlar::win32 {

namespace {

constexpr UINT_PTR kSubclassId = 0x4D41534B;  // "MASK"
// The window property that holds an edit's mask, for readers outside the subclass.
constexpr wchar_t kMaskProperty[] = L"QuenlarEditMask";

const EditMask* mask_of(HWND edit) {
  return static_cast<const EditMask*>(GetPropW(edit, kMaskProperty));
}

// The mask's characters are all ASCII, so one character is one UTF-16 unit.
std::string shown_text(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(edit, wide.data(), length + 1);
  wide.resize(static_cast<std::size_t>(length));
  std::string shown;
  for (const wchar_t c : wide) shown += c < 0x80 ? static_cast<char>(c) : '?';
  return shown;
}

void show(HWND edit, const std::string& shown, std::size_t caret) {
  const std::wstring wide(shown.begin(), shown.end());
  // The original procedure sets the text, so that this subclass does not
  // fit it to the mask a second time.
  DefSubclassProc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  SendMessageW(edit, EM_SETSEL, caret, caret);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

void selection(HWND edit, std::size_t& from, std::size_t& to) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  from = start;
  to = end;
}

void apply(HWND edit, const EditMask::Edited& edited) { show(edit, edited.shown, edited.caret); }

std::string clipboard_text(HWND edit) {
  std::string text;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(edit)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      for (const wchar_t* c = wide; *c != L'\0'; ++c) {
        if (*c < 0x80) text += static_cast<char>(*c);
      }
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

LRESULT handle(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, const EditMask& mask) {
  std::size_t from = 0;
  std::size_t to = 0;
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<wchar_t>(wparam);
      if (c == L'\b') {
        selection(edit, from, to);
        apply(edit, mask.erase_back(shown_text(edit), from, to));
        return 0;
      }
      // Undo would bring back a text that bypassed the mask.
      if (c == 0x1A) return 0;
      // Other control characters (Ctrl+C, Ctrl+V, Ctrl+X...) keep their meaning.
      if (c < 0x20) return DefSubclassProc(edit, message, wparam, lparam);
      if ((GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) != 0) return 0;
      selection(edit, from, to);
      const char typed = c < 0x80 ? static_cast<char>(c) : '\0';
      apply(edit, mask.type(shown_text(edit), from, to, std::string_view(&typed, 1)));
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_DELETE) {
        selection(edit, from, to);
        apply(edit, mask.erase_forward(shown_text(edit), from, to));
        return 0;
      }
      break;
    case WM_PASTE:
      selection(edit, from, to);
      apply(edit, mask.type(shown_text(edit), from, to, clipboard_text(edit)));
      return 0;
    case WM_CUT:
    case WM_CLEAR:
      selection(edit, from, to);
      if (from == to) return 0;
      if (message == WM_CUT) DefSubclassProc(edit, WM_COPY, 0, 0);
      apply(edit, mask.erase_forward(shown_text(edit), from, to));
      return 0;
    case WM_LBUTTONUP: {
      // A click puts the caret no further than the first position still to fill.
      const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
      selection(edit, from, to);
      if (from == to) {
        const std::size_t caret = mask.clicked(shown_text(edit), from);
        SendMessageW(edit, EM_SETSEL, caret, caret);
      }
      return result;
    }
    case WM_UNDO:
    case EM_UNDO:
      return FALSE;
    case WM_SETTEXT: {
      // Any text set from outside is fitted to the mask.
      const auto* wide = reinterpret_cast<const wchar_t*>(lparam);
      std::string text;
      for (const wchar_t* c = wide; c != nullptr && *c != L'\0'; ++c) {
        text += *c < 0x80 ? static_cast<char>(*c) : '?';
      }
      show(edit, mask.shown(text), 0);
      SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
      return TRUE;
    }
    default:
      break;
  }
  return DefSubclassProc(edit, message, wparam, lparam);
}

LRESULT CALLBACK masked_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                                  UINT_PTR id, DWORD_PTR data) {
  if (message == WM_NCDESTROY) {
    RemovePropW(edit, kMaskProperty);
    RemoveWindowSubclass(edit, masked_edit_proc, id);
    return DefSubclassProc(edit, message, wparam, lparam);
  }
  // Nothing raised here may cross into the system's code that called us.
  try {
    return handle(edit, message, wparam, lparam, *reinterpret_cast<const EditMask*>(data));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void make_masked_edit(HWND edit, const EditMask& mask) {
  SetPropW(edit, kMaskProperty, const_cast<EditMask*>(&mask));
  SetWindowSubclass(edit, masked_edit_proc, kSubclassId, reinterpret_cast<DWORD_PTR>(&mask));
  SendMessageW(edit, EM_SETLIMITTEXT, mask.size(), 0);
  SetWindowTextW(edit, L"");
}

std::string masked_field_text(HWND edit) {
  const EditMask* mask = mask_of(edit);
  return mask != nullptr ? mask->field_text(shown_text(edit)) : shown_text(edit);
}

void set_masked_field_text(HWND edit, std::string_view text) {
  // The edit's own WM_SETTEXT fits the text to the mask.
  const std::wstring wide(text.begin(), text.end());
  SetWindowTextW(edit, wide.c_str());
}

}  // namespace quenlar::win32
