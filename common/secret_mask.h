// Passwords kept out of every output, by one rule: a password is masked where
// it can be, never in the programs' own texts. It can be
//  - in the documents that carry it: the request's password fields, and a
//    reply or fault that echoes it;
//  - in an address the user gave: its user information;
//  - in text that a server sent: a refusal message, a fault string, a reason
//    phrase, a page title, an excerpt of a reply.
// In outside text a password is masked in any of the forms the programs or a
// peer write it in. A password shorter than kShortestMasked characters cannot
// be masked there without giving itself away ("Soli********itação" names the
// one letter missing), so the outside text it shows up in is withheld whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/mixed_text.h"

namespace quenlar {

// What a password becomes in any output, whatever its length.
inline constexpr std::string_view kMask = "********";

// What stands for an outside text withheld whole.
inline constexpr std::string_view kWithheld = "(texto do servidor omitido: pode conter uma senha)";

// Passwords of fewer characters than this withhold the outside text they show up in.
inline constexpr std::size_t kShortestMasked = 4;

// The passwords of one run, and where they are looked for.
class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(const std::vector<std::string>& secrets);

  // Adds a secret; an empty one masks nothing.
  void add(std::string_view secret);
  bool empty() const { return long_.empty() && short_.empty(); }

  // A text that came from outside: kWithheld when a short password shows up
  // in it, else the text with every password masked, in whichever of its
  // forms it is written: as typed, XML-escaped (by name or by character
  // reference), split across CDATA sections, percent-encoded ("%26" or "%2b",
  // "+" for a blank), or any mix of these.
  std::string operator()(std::string_view outside) const;

  // A text of the programs as an output shows it: their own words as they
  // are, each outside piece as above.
  std::string shown(const MixedText& text) const;

  // A document that came from outside (a reply, a fault, a page): the
  // password elements masked by name (mask_password_elements), and each text
  // the document holds (character data, CDATA, an attribute value, a comment)
  // as an outside text. Its markup stays, with the longer passwords masked.
  std::string document(std::string_view body) const;

  // The header lines of a reply, each line an outside text.
  std::string lines(std::string_view head) const;

 private:
  // False when no password can be in text, in any form: a quick look that
  // spares the whole search.
  bool may_hold(std::string_view text) const;
  // Whether a short password shows up in text, in any form.
  bool short_one_in(std::string_view text) const;
  // text with every password of kShortestMasked characters or more masked.
  std::string masked(std::string_view text) const;

  // Passwords of kShortestMasked characters or more, longest first so that a
  // longer one wins; and the shorter ones.
  std::vector<std::string> long_;
  std::vector<std::string> short_;
};

// An XML body with the contents of every senhaFarmacia and senhaVendedor
// element (any prefix and attributes; escaped or CDATA content) replaced by
// kMask, and so the contents of any element that such an element refers to by
// href="#id", as encoded clients send simple values. An element left open
// masks everything after its start tag.
std::string mask_password_elements(std::string_view body);

// The passwords an XML body carries: the text of each element that
// mask_password_elements masks, its references and CDATA sections read.
std::vector<std::string> password_element_values(std::string_view body);

// The address with whatever stands before an "@" in its authority (a user
// name and password) replaced by kMask.
std::string without_credentials(const std::string& url);

// A block of HTTP header lines with the value of every Proxy-Authorization
// field replaced by kMask.
std::string without_proxy_credentials(std::string_view head);

}  // namespace quenlar
