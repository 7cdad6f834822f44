/*
 * Turns the results of the layers into the Portuguese lines the user reads. diagnosis_text stacks
 * a heading, the lines of each result in the order given and a closing count, so a caller wanting
 * the whole text needs only that function, while progress_line depends on the number of layers
 * done and not on their results. No state is kept between calls.
 */
#include "diagnosis/diagnosis_text.h"

#include <algorithm>

namespace quenlar::diagnosis {

namespace {

std::string counted(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string progress_line(std::size_t done) {
  return "Verificando… " + std::to_string(done) + " de " + std::to_string(layer_names().size()) +
         " camadas";
}

std::string heading_line(const std::string& address) {
  return "Diagnóstico da conexão com " + address;
}

std::vector<std::string> result_lines(const LayerResult& result) {
  std::vector<std::string> lines;
  lines.push_back("[" + std::string(status_word(result.status)) + "] " +
                  std::string(layer_label(result.layer)) + ": " + result.detail + " (" +
                  std::to_string(result.duration.count()) + " ms)");
  // The hint alone, not the status, decides whether a second line follows.
  if (!result.hint.empty()) lines.push_back("    O que fazer: " + result.hint);
  return lines;
}

std::string summary_line(const std::vector<LayerResult>& results) {
  const auto count = [&results](LayerStatus status) {
    return std::count_if(results.begin(), results.end(),
                         [status](const LayerResult& r) { return r.status == status; });
  };
  // Ok and skipped layers enter neither count. No failure and two warnings give "Resultado:
  // nenhuma falha, 2 avisos".
  const long failures = count(LayerStatus::Failure);
  const long warnings = count(LayerStatus::Warning);
  std::string line = "Resultado: ";
  line += failures == 0 ? "nenhuma falha" : counted(failures, "falha", "falhas");
  if (warnings > 0) line += ", " + counted(warnings, "aviso", "avisos");
  return line;
}

std::string diagnosis_text(const std::string& address, const std::vector<LayerResult>& results) {
  std::string text = heading_line(address) + "\n";
  for (const LayerResult& result : results) {
    for (const std::string& line : result_lines(result)) text += line + "\n";
  }
  return text + summary_line(results) + "\n";
}

}  // namespace quenlar::diagnosis
