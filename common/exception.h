// The root of every error the system raises on its own.
#pragma once

#include <stdexcept>
#include <string>

namespace quenlar {

// Root of every error the system raises on its own.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quenlar
