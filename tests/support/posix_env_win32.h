// The tests' few POSIX environment calls, for the Windows build of the tests
// (force-included there). The C runtime's _putenv_s changes the process's
// environment too, which libcurl reads.
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
