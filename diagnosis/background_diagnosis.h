// The diagnosis run off the window's thread, for the windows' dialog: each
// layer's result is handed to a callback on the worker thread as it finishes,
// which the window passes on to its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "console/form_view.h"
#include "diagnosis/diagnosis.h"
#include "service/client_settings.h"

namespace quenlar::diagnosis {

class BackgroundDiagnosis {
 public:
  using Done = std::function<void(const std::vector<LayerResult>&)>;

  // Starts the diagnosis at once; on_layer and on_done are called on the worker thread.
  BackgroundDiagnosis(DiagnosisSettings settings, LayerCallback on_layer, Done on_done);
  // Asks the diagnosis to stop before its next layer and waits for it.
  ~BackgroundDiagnosis();
  BackgroundDiagnosis(const BackgroundDiagnosis&) = delete;
  BackgroundDiagnosis& operator=(const BackgroundDiagnosis&) = delete;

  // Asks the diagnosis to stop before its next layer; the rest come as not verified.
  void cancel() { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

// The diagnosis of the window's settings and of what its fields hold now:
// a filled field stands for its option, an empty one leaves the saved file's.
DiagnosisSettings settings_from_window(const FormView& view, const ClientSettings& client);

}  // namespace quenlar::diagnosis
