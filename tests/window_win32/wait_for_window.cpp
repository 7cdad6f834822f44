// wait_for_window.exe SECONDS: waits until Quenlar's window shows, prints its
// caption, and closes it as its close button would. Exit status 0 when the
// window showed, 1 when it did not within SECONDS.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  for (int waited = 0; waited < seconds * 10; ++waited) {
    const HWND window = FindWindowW(L"TFrmQuenlar", nullptr);
    if (window != nullptr && IsWindowVisible(window)) {
      wchar_t caption[64] = {};
      GetWindowTextW(window, caption, 64);
      std::printf("window shown: %ls\n", caption);
      std::fflush(stdout);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    Sleep(100);
  }
  std::printf("no window within %d seconds\n", seconds);
  return 1;
}
