// Facts about the system the program runs on, for the diagnosis: one file per
// platform.
#pragma once

#include <chrono>
#include <string>

namespace quenlar::diagnosis {

// The system's name and version: "Debian GNU/Linux 12 (Linux 6.1.0-18-amd64, x86_64)",
// "Windows 10.0 (build 19045)".
std::string system_description();

// The code page programs' text is read in: "UTF-8", "ANSI 1252, OEM 850".
std::string code_page();

// The local time at instant and its zone: "2026-12-18 06:40:00 -03 (UTC-03:00)".
std::string local_time_text(std::chrono::system_clock::time_point instant);

// The local date at instant as the station tool takes it: "18/12/2026".
std::string local_date_text(std::chrono::system_clock::time_point instant);

}  // namespace quenlar::diagnosis
