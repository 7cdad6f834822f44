// The root of every error the system raises on its own.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "common/mixed_text.h"

namespace quenlar {

// Root of every error the system raises on its own. Its message is the
// system's own words, with the pieces that came from outside marked
// (MixedText), so that a display masks those alone.
class Exception : public std::runtime_error {
 public:
  explicit Exception(MixedText message)
      : std::runtime_error(message.plain()), text_(std::move(message)) {}

  // The message as what() reads it, piece by piece.
  const MixedText& text() const { return text_; }

 private:
  MixedText text_;
};

}  // namespace quenlar
