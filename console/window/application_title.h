// The application's title, the caption of its message boxes.
#pragma once

#include <QString>

namespace quenlar {

// The executable's file name without its folder and without everything from
// its first full stop on, every character after the first in lower case:
// "/opt/quenlar/QUENLAR.EXE" gives "Quenlar".
QString application_title(const QString& executable_path);

}  // namespace quenlar
