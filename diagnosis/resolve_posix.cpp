/*
 * Resolves a host name with the system's resolver and gives its addresses as numeric text, or a
 * cause with a message when that fails. getaddrinfo yields a linked list, getnameinfo turns an
 * entry into text, and repeats are dropped while the resolver's order is kept.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "diagnosis/name_lookup.h"

namespace quenlar::diagnosis {

namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

Lookup resolve_now(const std::string& host) {
  std::string name = host;
  // getaddrinfo takes an IPv6 address without URL brackets: "[::1]" has size 5, so substr(1, 3)
  // gives "::1".
  if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
  if (code != 0) {
    // Only an answer about the name itself blames the name; a temporary failure such as EAI_AGAIN
    // counts as the resolver's.
    const Cause cause =
        code == EAI_NONAME || code == EAI_NODATA ? Cause::NameNotFound : Cause::ResolverUnreachable;
    return {cause, {}, ::gai_strerror(code)};
  }
  Lookup lookup;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    const std::string address(text);
    bool seen = false;
    for (const std::string& known : lookup.addresses) seen = seen || known == address;
    if (!seen) lookup.addresses.push_back(address);
  }
  if (lookup.addresses.empty()) return {Cause::NameNotFound, {}, "nenhum endereço"};
  return lookup;
}

}  // namespace quenlar::diagnosis
