#include <gtest/gtest.h>

#include <string>

#include "console/password_protect.h"

namespace quenlar {
namespace {

// Round trips through the user's data protection.
class ProtectedPassword : public ::testing::TestWithParam<std::string> {};

TEST_P(ProtectedPassword, RoundTripsUnderItsOwnMarking) {
  const std::string stored = protect_password(GetParam());
  EXPECT_EQ(stored.rfind("QNLRW1:", 0), 0u) << stored;
  if (!GetParam().empty()) EXPECT_EQ(stored.find(GetParam()), std::string::npos);
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(unprotect_password(stored), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Passwords, ProtectedPassword,
                         ::testing::Values("s3nha", "", "com espaço e ção", std::string(300, 'x'),
                                           "QNLR1:not-protected"));

TEST(ProtectedPassword, SamePasswordProtectsDifferentlyEachTime) {
  EXPECT_NE(protect_password("s3nha"), protect_password("s3nha"));
}

struct StoredCase {
  const char* name;
  std::string stored;
  std::string password;  // what a read gives
};

class StoredValue : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredValue, ReadsAsItsPassword) {
  EXPECT_EQ(unprotect_password(GetParam().stored), GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredValue,
    ::testing::Values(
        StoredCase{"ClearValue", "s3nha", "s3nha"},
        StoredCase{"ClearValueLookingLikeAFamilyName", "QNLR", "QNLR"},
        // Another platform's value, or a damaged one, cannot be opened here.
        StoredCase{"ProtectedOnLinux", "QNLR1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
        StoredCase{"NotBase64", "QNLRW1:!!!", ""},
        StoredCase{"NotABlob", "QNLRW1:AAAAAAAAAAAA", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar
