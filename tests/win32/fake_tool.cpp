// A station tool for the runner's tests.
//   fake_tool --args A B ...    prints "[A]" "[B]" ... one a line, in the ANSI code page
//   fake_tool --forever         prints "started <its process id>" and never ends
//   fake_tool --grandchild      starts "fake_tool --forever" holding the output, prints
//                               "grandchild <its process id>", and ends
//   fake_tool --flood N         prints N bytes
//   fake_tool --stdin           prints how many bytes its standard input held
//   fake_tool --solicitacao ... prints "DNA " and its arguments joined by "|"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void print(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr,
                                           nullptr);
  std::string bytes(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, bytes.data(), needed, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"--args") {
    for (int i = 2; i < argc; ++i) print(L"[" + std::wstring(argv[i]) + L"]\n");
    return 0;
  }
  if (mode == L"--solicitacao") {
    std::wstring dna = L"  DNA ";
    for (int i = 2; i < argc; ++i) dna += (i > 2 ? L"|" : L"") + std::wstring(argv[i]);
    print(dna + L"\r\n\r\n");
    return 0;
  }
  if (mode == L"--forever") {
    print(L"started " + std::to_wstring(::GetCurrentProcessId()) + L"\n");
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == L"--grandchild") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --forever";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
      return 1;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    print(L"grandchild " + std::to_wstring(process.dwProcessId) + L"\nparent done\n");
    return 0;
  }
  if (mode == L"--flood" && argc > 2) {
    const long count = std::wcstol(argv[2], nullptr, 10);
    const std::string block(4096, 'x');
    for (long left = count; left > 0; left -= 4096) {
      std::fwrite(block.data(), 1, left < 4096 ? static_cast<std::size_t>(left) : 4096, stdout);
    }
    std::fflush(stdout);
    return 0;
  }
  if (mode == L"--stdin") {
    long count = 0;
    while (std::getchar() != EOF) ++count;
    print(L"stdin:" + std::to_wstring(count) + L"\n");
    return 0;
  }
  return 2;
}
