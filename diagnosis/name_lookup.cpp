#include "diagnosis/name_lookup.h"

#include <future>
#include <memory>
#include <thread>

#include "common/ascii.h"

namespace quenlar::diagnosis {

namespace {

// RFC 6761: names under "invalid." do not exist, and resolvers say so at once.
bool is_invalid_name(const std::string& host) {
  std::string name = ascii_lowered(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

}  // namespace

Lookup look_up(const std::string& host, std::chrono::milliseconds limit) {
  if (is_invalid_name(host)) {
    return {Cause::NameNotFound, {}, "nomes sob .invalid não existem (RFC 6761)"};
  }
  // The system's lookup cannot be interrupted: past the limit it is left to
  // end by itself, and its answer goes nowhere.
  auto promise = std::make_shared<std::promise<Lookup>>();
  std::future<Lookup> answer = promise->get_future();
  std::thread([promise, host] {
    try {
      promise->set_value(resolve_now(host));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) {
    return {Cause::ResolverUnreachable,
            {},
            "sem resposta em " + std::to_string(limit.count() / 1000) + " s"};
  }
  return answer.get();
}

}  // namespace quenlar::diagnosis
