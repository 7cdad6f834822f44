#include "app/start_options.h"

namespace quenlar {

StartOptions parse_start_options(const std::vector<std::string>& arguments) {
  StartOptions options;
  bool endpoint_seen = false;
  bool cacert_seen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    bool* seen = nullptr;
    std::string* value = nullptr;
    if (name == "--endpoint") {
      seen = &endpoint_seen;
      value = &options.endpoint.url;
    } else if (name == "--cacert") {
      seen = &cacert_seen;
      value = &options.endpoint.ca_file;
    } else {
      options.error = "unknown argument: " + name;
      return options;
    }
    if (*seen) {
      options.error = name + " given twice";
      return options;
    }
    if (i + 1 == arguments.size() || arguments[i + 1].empty() ||
        arguments[i + 1].starts_with("--")) {
      options.error = name + " needs a value";
      return options;
    }
    *seen = true;
    *value = arguments[++i];
  }
  return options;
}

}  // namespace quenlar
