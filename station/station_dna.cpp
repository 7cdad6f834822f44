/*
 * Runs the station tool under a deadline and turns what it prints into the station DNA.
 * ExtraiDNAEstacao hands the program folder to station_dna_from_folder, which builds the argument
 * list, has GetDosOutPut run it and trims the result. An empty result means a failed run or one
 * that printed nothing but blanks and control characters.
 */
#include "station/station_dna.h"

#include <algorithm>
#include <atomic>

#include "station/program_folder.h"
#include "station/run_tool.h"

namespace quenlar {

namespace {

// Atomic, so one thread may change the limit while another starts a run.
std::atomic<std::chrono::milliseconds::rep> tool_limit_ms{60'000};

// Without the cast, a byte such as 0xC3 would be -61 where char is signed, and accented UTF-8
// letters would be trimmed.
bool is_blank_or_control(char c) { return static_cast<unsigned char>(c) <= 32; }

// For all-blank text begin reaches end, and the result is empty.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank_or_control(text[begin])) ++begin;
  while (end > begin && is_blank_or_control(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

void set_station_tool_limit(std::chrono::milliseconds limit) { tool_limit_ms = limit.count(); }

std::chrono::milliseconds station_tool_limit() {
  return std::chrono::milliseconds(tool_limit_ms.load());
}

std::string GetDosOutPut(const std::vector<std::string>& Comando) {
  if (Comando.empty() || Comando.front().empty()) return {};
  try {
    // The deadline is fixed here, so a later change of limit affects only later runs.
    std::string bytes = run_tool::output_of(Comando, run_tool::Clock::now() + station_tool_limit());
    // Drops NULs inside the output too, where trimming would not reach.
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return run_tool::text_of(bytes);
  } catch (...) {
    // The caller expects a text whatever happens (memory exhaustion included).
    return {};
  }
}

std::string station_tool_file() { return executable_file("gbasmsb"); }

std::string station_tool_folder() { return program_folder(); }

std::string ExtraiDNAEstacao(const std::string& CNPJ, const std::string& CPF,
                             const std::string& CRM, const std::string& UF,
                             const std::string& DataPrescricao) {
  return station_dna_from_folder(station_tool_folder(), CNPJ, CPF, CRM, UF, DataPrescricao);
}

std::string station_dna_from_folder(const std::string& tool_folder, const std::string& CNPJ,
                                    const std::string& CPF, const std::string& CRM,
                                    const std::string& UF, const std::string& DataPrescricao) {
  // The tool takes the patient's CPF before the pharmacy's CNPJ.
  return trimmed(
      GetDosOutPut({tool_folder + "gbasmsb", "--solicitacao", CPF, CNPJ, CRM, UF, DataPrescricao}));
}

}  // namespace quenlar
