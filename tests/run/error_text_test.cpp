// The default error display's text rule and the digit filter.
#include "console/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "console/quenlar_form.h"
#include "recording_view.h"
#include "service/soap_errors.h"
#include "store/profile.h"

namespace quenlar::testing {
namespace {

// The last byte decides: above 46, the code of the full stop itself, a full stop is added. In
// UTF-8 the last byte of a multi-byte character is at least 128, so "preço €" gets one too,
// provided the byte is compared as unsigned.
TEST(ErrorDisplayText, FullStopOnlyAfterACodeAbove46) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"Server unreachable", "Server unreachable."},
      {"Already ends.", "Already ends."},
      {"Falhou!", "Falhou!"},  // 33
      {"trailing blank ", "trailing blank "},
      {"comma,", "comma,"},             // 44
      {"hyphen-", "hyphen-"},           // 45
      {"slash/", "slash/."},            // 47
      {"code 500", "code 500."},        // 48
      {"(2021)", "(2021)"},             // 41
      {"Autorização", "Autorização."},  // two-byte last character
      {"preço €", "preço €."},          // three-byte last character
      {"line\n", "line\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_display_text(std::string(c.message)), c.shown);
}

// Builds a three-level chain from the inside out. Each throw_with_nested must run inside a catch
// block, because it captures the exception being handled there. The outer level has another type
// than the two below it.
std::exception_ptr nested(const char* outer, const char* middle, const char* inner) {
  try {
    try {
      try {
        throw std::runtime_error(inner);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(middle));
      }
    } catch (...) {
      std::throw_with_nested(ESOAPError(outer));
    }
  } catch (...) {
    return std::current_exception();
  }
  // Not reached, since the first throw always ends in the last catch; it gives the function a
  // return on every written path.
  return nullptr;
}

// Rethrowing is the way to get at the exception behind the pointer. Only errors derived from
// std::exception are caught here, so anything else would escape into the test.
std::string shown(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_display_text(e).plain();
  }
}

// Empty messages are passed over from the inside outwards: with "middle" and "" the result is
// "middle.", and with three empty ones it stays empty, without a lone full stop.
TEST(ErrorDisplayText, InnermostNonEmptyMessage) {
  EXPECT_EQ(shown(nested("outer", "middle", "inner")), "inner.");
  EXPECT_EQ(shown(nested("outer", "middle", "")), "middle.");
  EXPECT_EQ(shown(nested("outer", "", "")), "outer.");
  EXPECT_EQ(shown(nested("", "", "")), "");
  EXPECT_EQ(shown(std::make_exception_ptr(EInvalidOp())), "Invalid floating point operation.");
}

// The nested 42 is no std::exception and has no message to read, so the text falls back to the
// last one found, "outer".
TEST(ErrorDisplayText, NestedErrorOfAnotherKindEndsTheSearch) {
  std::exception_ptr error;
  try {
    try {
      throw 42;
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(shown(error), "outer.");
}

// The result tells whether the handler finished. An exception is turned into one displayed error
// and false, and a thrown int, which carries no text, shows as "Unknown error."
TEST(RunHandler, ShowsWhatLeavesTheHandler) {
  RecordingView view;
  EXPECT_TRUE(run_handler(view, [] {}));
  EXPECT_TRUE(view.events.empty());

  EXPECT_FALSE(
      run_handler(view, [] { throw EIniFileException("Unable to write to /x/Quenlar.ini"); }));
  EXPECT_FALSE(run_handler(view, [] { throw 7; }));
  EXPECT_EQ(view.shown(), (std::vector<std::string>{"[error] Unable to write to /x/Quenlar.ini.",
                                                    "[error] Unknown error."}));
}

// The non-ASCII digits are stored as several bytes, none of them between '0' and '9', so they
// vanish entirely.
TEST(ExtraiNumero, KeepsOnlyTheDigitsZeroToNine) {
  const struct {
    const char* texto;
    const char* digits;
  } cases[] = {
      {"555.555.553-93", "55555555393"},
      {"  .   .   /    -  ", ""},  // untouched CNPJ field
      {"12.345.678/0001-95", "12345678000195"},
      {"a1b2c3", "123"},
      {"١٢٣", ""},     // Arabic-Indic digits
      {"１２３", ""},  // full-width digits
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TFrmQuenlar::ExtraiNumero(c.texto), c.digits) << c.texto;
}

}  // namespace
}  // namespace quenlar::testing
