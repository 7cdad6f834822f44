// Running the station tool for its output: one file per platform. The shared
// part (the empty command, the time limit, zero bytes, never raising) is
// GetDosOutPut in station_dna.cpp.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quenlar::run_tool {

using Clock = std::chrono::steady_clock;

// Starts Comando[0] with the arguments Comando[1..] directly (no shell), in
// the program folder, with an empty standard input and its output and error
// streams on one pipe. Reads that pipe until the tool closes it, until
// kStationToolOutputLimit bytes, or until deadline; at either limit the tool
// and whatever it started are ended. Returns the bytes read, empty when the
// tool cannot be started. Comando[0] is not empty.
std::string output_of(const std::vector<std::string>& Comando, Clock::time_point deadline);

// The tool's bytes, zero bytes already dropped, as UTF-8: they are text in
// the system's code page.
std::string text_of(std::string_view bytes);

}  // namespace quenlar::run_tool
