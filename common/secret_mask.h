// Secrets kept out of every output: the one mask text and the ways a secret is
// found in what the programs write (the terminal, the trace, the reports, the
// error texts and the proxy lines of a trace).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlar {

// What a secret becomes in any output, whatever its length.
inline constexpr std::string_view kMask = "********";

// The secrets of one run, masked wherever they appear in a text, in any of the
// forms the programs or a peer write them in: as typed, XML-escaped (by name or
// by character reference), split across CDATA sections, percent-encoded
// ("%26" or "%2b", "+" for a blank), or any mix of these.
class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(const std::vector<std::string>& secrets);

  // Adds a secret; an empty one masks nothing.
  void add(std::string_view secret);

  // text with every appearance of every secret replaced by kMask.
  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;  // longest first, so a longer one wins
};

// An XML body with the contents of every senhaFarmacia and senhaVendedor
// element (any prefix and attributes; escaped or CDATA content) replaced by
// kMask, and so the contents of any element that such an element refers to by
// href="#id", as encoded clients send simple values. An element left open
// masks everything after its start tag.
std::string mask_password_elements(std::string_view body);

// The address with whatever stands before an "@" in its authority (a user
// name and password) replaced by kMask.
std::string without_credentials(const std::string& url);

// A block of HTTP header lines with the value of every Proxy-Authorization
// field replaced by kMask.
std::string without_proxy_credentials(std::string_view head);

}  // namespace quenlar
