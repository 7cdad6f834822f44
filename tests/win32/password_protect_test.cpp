/*
 * Checks that a password survives being protected and opened again, and that stored values which
 * cannot be opened raise EPasswordError with a fitting reason. The stored text's leading mark
 * decides the path: the Windows mark is opened, a foreign mark is refused, and text without a full
 * mark is returned as the password itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/password_protect.h"

namespace quenlar {
namespace {

// Round trips through the user's data protection.
class ProtectedPassword : public ::testing::TestWithParam<std::string> {};

TEST_P(ProtectedPassword, RoundTripsUnderItsOwnMarking) {
  const std::string stored = protect_password(GetParam());
  EXPECT_EQ(stored.rfind("QNLRW1:", 0), 0u) << stored;
  // An empty string is found at position 0 of any text, so the check for leaked clear text would
  // fail for the empty password.
  if (!GetParam().empty()) {
    EXPECT_EQ(stored.find(GetParam()), std::string::npos);
  }
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(unprotect_password(stored), GetParam());
}

// The last password itself looks like a marked value; it must still be protected and come back as
// plain text.
INSTANTIATE_TEST_SUITE_P(Passwords, ProtectedPassword,
                         ::testing::Values("s3nha", "", "com espaço e ção", std::string(300, 'x'),
                                           "QNLR1:not-protected"));

TEST(ProtectedPassword, SamePasswordProtectsDifferentlyEachTime) {
  EXPECT_NE(protect_password("s3nha"), protect_password("s3nha"));
}

TEST(ProtectedPassword, ProtectedSizeIsTheLengthOfTheStoredValue) {
  // The sizes 15, 16 and 17 catch a length formula that is wrong on either side of a 16-byte step.
  for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 1000u}) {
    EXPECT_EQ(protect_password(std::string(size, 'p')).size(), protected_size(size)) << size;
  }
}

TEST(StoredValue, UnmarkedValuesAreTheirOwnPasswords) {
  // Near misses of the mark, such as "QNLR:" with no digit, must pass through unchanged.
  for (const char* clear : {"s3nha", "QNLR", "QNLR:", "QNLR-1:x", ""}) {
    EXPECT_EQ(unprotect_password(clear), clear);
  }
}

struct UnreadableCase {
  const char* name;
  std::string stored;
  std::string reason;
};

class UnreadableValue : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableValue, RaisesWithTheReason) {
  try {
    const std::string password = unprotect_password(GetParam().stored);
    ADD_FAILURE() << "read as \"" << password << "\"";
  } catch (const EPasswordError& error) {
    EXPECT_EQ(error.reason(), GetParam().reason);
    EXPECT_EQ(std::string(error.what()), "Não foi possível abrir a senha salva: " + GetParam().reason);
  }
}

// Expected for a value that decodes but does not open: twelve valid Base64 characters give nine
// bytes, which are no protected blob.
const std::string kNotForThisUser =
    "o valor salvo não abre para este usuário do Windows neste computador (salvo por outro "
    "usuário ou em outro computador, ou alterado)";

INSTANTIATE_TEST_SUITE_P(
    Values, UnreadableValue,
    ::testing::Values(
        UnreadableCase{"ProtectedOnLinux", "QNLR1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                       "o valor foi protegido em outro sistema e só abre lá"},
        UnreadableCase{"NotBase64", "QNLRW1:!!!", "o valor salvo está danificado"},
        UnreadableCase{"EmptyBlob", "QNLRW1:", "o valor salvo está danificado"},
        UnreadableCase{"NotABlob", "QNLRW1:AAAAAAAAAAAA", kNotForThisUser}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtectedPassword, AlteredBlobDoesNotOpen) {
  std::string stored = protect_password("s3nha");
  // Flip a character well inside the blob's encrypted part.
  char& c = stored[stored.size() - 10];
  // Both letters are in the Base64 alphabet and the character always changes, so the text still
  // decodes and the failure must come from opening it.
  c = c == 'A' ? 'B' : 'A';
  EXPECT_THROW(unprotect_password(stored), EPasswordError);
}

}  // namespace
}  // namespace quenlar
