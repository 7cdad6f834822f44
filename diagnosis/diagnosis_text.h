// The diagnosis as lines of text: what the terminal prints, what the windows'
// dialog shows and what its copy button puts on the clipboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/layer_result.h"

namespace quenlar::diagnosis {

// The windows' dialog: its title, its two buttons, and what it shows while the layers run.
inline constexpr std::string_view kDialogTitle = "Diagnóstico da conexão";
inline constexpr std::string_view kMenuCaption = "Diagnóstico da conexão…";
inline constexpr std::string_view kCopyCaption = "Copiar diagnóstico";
inline constexpr std::string_view kCloseCaption = "Fechar";
inline constexpr std::string_view kCopiedText = "Diagnóstico copiado: cole-o no e-mail ao suporte.";
// "Verificando… 3 de 11 camadas".
std::string progress_line(std::size_t done);

// "Diagnóstico da conexão com URL".
std::string heading_line(const std::string& address);

// One layer: "[falha] conexão: 127.0.0.1:1 recusou a conexão (2 ms)", then,
// for a warning or a failure, "    O que fazer: ...".
std::vector<std::string> result_lines(const LayerResult& result);

// "Resultado: 1 falha, 2 avisos" or "Resultado: nenhuma falha".
std::string summary_line(const std::vector<LayerResult>& results);

// The whole diagnosis, one line after another, each ending in "\n".
std::string diagnosis_text(const std::string& address, const std::vector<LayerResult>& results);

}  // namespace quenlar::diagnosis
