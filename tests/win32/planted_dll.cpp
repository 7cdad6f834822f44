// A DLL planted beside the programs under the name of one of Windows' own (as
// anyone can leave one in a Downloads folder). It exports nothing. Loaded, it
// adds a line naming the program that loaded it to the file
// "planted-dll-loaded" in the current folder.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t program[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  char line[4 * MAX_PATH] = {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, program, -1, line, sizeof line - 2, nullptr,
                                     nullptr);
  length = length > 0 ? length - 1 : 0;
  line[length++] = '\n';
  const HANDLE marker = ::CreateFileW(L"planted-dll-loaded", FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(marker, line, static_cast<DWORD>(length), &written, nullptr);
    ::CloseHandle(marker);
  }
  return TRUE;
}
