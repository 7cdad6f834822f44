// The diagnosis of the road from this station to the service: the layers of
// one table run in order, each giving a LayerResult as it finishes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/layer_result.h"

namespace quenlar::diagnosis {

struct DiagnosisSettings {
  std::string endpoint;  // --endpoint; empty: the homologation address (or --wsdl)
  std::string wsdl;      // --wsdl
  std::string ca_file;   // --cacert
  // The longest a layer waits; the whole diagnosis waits at most twice this.
  std::chrono::seconds max_time{20};
  // Credentials given beside the saved file (the options, or the window's fields).
  std::optional<std::string> cnpj;
  std::optional<std::string> login_farmacia;
  std::optional<std::string> senha_farmacia;
  std::optional<std::string> cpf_vendedor;
  std::optional<std::string> senha_vendedor;
  // The folder of Quenlar.ini and the station tool, ending in "/"; empty: the program's.
  std::string program_folder;
  // Set from another thread to stop before the next layer; the rest are skipped.
  const std::atomic<bool>* cancelled = nullptr;
};

// The address the diagnosis probes: --endpoint, --wsdl or the homologation address.
std::string diagnosed_address(const DiagnosisSettings& settings);

using LayerCallback = std::function<void(const LayerResult&)>;

// Runs every layer in order; on_layer is called with each result as it
// finishes, on the calling thread. No text of a result holds the passwords.
std::vector<LayerResult> run_diagnosis(const DiagnosisSettings& settings,
                                       const LayerCallback& on_layer = {});

// True when a result failed: the diagnosis's exit status is 1.
bool any_failure(const std::vector<LayerResult>& results);

}  // namespace quenlar::diagnosis
