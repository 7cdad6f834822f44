// The application's title, the caption of its message boxes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quenlar {

// The executable's file name without its folder and without everything from
// its first full stop on, every character after the first in lower case:
// "C:\Programas\QUENLAR.EXE" gives "Quenlar". lower turns a text into lower
// case, the platform's way.
std::u16string application_title(std::u16string_view executable_path,
                                 const std::function<std::u16string(std::u16string_view)>& lower);

}  // namespace quenlar
