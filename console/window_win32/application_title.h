// The application's title, the caption of its message boxes.
#pragma once

#include <string>
#include <string_view>

namespace quenlar::win32 {

// The executable's file name without its folder and without everything from
// its first full stop on, every character after the first in lower case:
// "C:\Programas\QUENLAR.EXE" gives "Quenlar".
std::wstring application_title(std::wstring_view executable_path);

// The title of the running executable.
std::wstring application_title();

}  // namespace quenlar::win32
