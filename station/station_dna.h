// The station DNA, printed by the station tool that lies beside the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quenlar {

// The most the station tool may print, output and error streams together.
// Past it the tool is ended and the output cut there.
inline constexpr std::size_t kStationToolOutputLimit = 64 * 1024;

// How long the station tool may run before it is ended (60 s unless changed).
void set_station_tool_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds station_tool_limit();

// Runs the program argv[0] with the arguments argv[1..] directly (no shell),
// with an empty standard input, and returns everything it wrote to its output
// and error streams, in order of arrival, untrimmed, up to
// kStationToolOutputLimit bytes. Empty when it cannot be started. Never raises.
std::string GetDosOutPut(const std::vector<std::string>& Comando);

// Runs "<program folder>gbasmsb --solicitacao CPF CNPJ CRM UF DataPrescricao"
// and returns its output trimmed of characters of code 32 and below at both ends.
std::string ExtraiDNAEstacao(const std::string& CNPJ, const std::string& CPF,
                             const std::string& CRM, const std::string& UF,
                             const std::string& DataPrescricao);

// The station tool's file name and the folder ExtraiDNAEstacao looks for it in.
std::string station_tool_file();
std::string station_tool_folder();

// ExtraiDNAEstacao with the tool taken from tool_folder (ending in "/") in
// place of the program folder.
std::string station_dna_from_folder(const std::string& tool_folder, const std::string& CNPJ,
                                    const std::string& CPF, const std::string& CRM,
                                    const std::string& UF, const std::string& DataPrescricao);

}  // namespace quenlar
