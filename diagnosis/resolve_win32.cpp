/*
 * Resolves a host name through Winsock and gives its addresses as numeric text without repeats, or
 * a cause with the system's own message. Winsock has to be started before the lookup and is
 * released after it, so both outcomes are gathered in one result and returned at the end. Names go
 * in and addresses come out as wide text, converted at the edges.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

#include "common/wide_text.h"
#include "diagnosis/name_lookup.h"

namespace quenlar::diagnosis {

namespace {

struct AddrinfoFree {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};

// The system's words for a Winsock error.
std::string error_text(int code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call reserves the buffer itself and stores its address in text, hence
  // the cast; LocalFree releases it once words holds a copy.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "erro " + std::to_string(code);
  std::wstring words(text, length);
  ::LocalFree(text);
  // System messages end in a period and a line break, so "Host unknown.\r\n" becomes "Host
  // unknown".
  while (!words.empty() &&
         (words.back() == L'\r' || words.back() == L'\n' || words.back() == L'.')) {
    words.pop_back();
  }
  return wide::narrowed(words);
}

}  // namespace

Lookup resolve_now(const std::string& host) {
  WSADATA data{};
  // A failed start must not be paired with WSACleanup, so this path may return at once.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {Cause::ResolverUnreachable, {}, "Winsock"};
  std::string name = host;
  if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int code = ::GetAddrInfoW(wide::widened(name).c_str(), nullptr, &hints, &found);
  const std::unique_ptr<ADDRINFOW, AddrinfoFree> list(found);
  Lookup lookup;
  if (code != 0) {
    const Cause cause = code == WSAHOST_NOT_FOUND || code == WSANO_DATA
                            ? Cause::NameNotFound
                            : Cause::ResolverUnreachable;
    lookup = {cause, {}, error_text(code)};
  } else {
    for (const ADDRINFOW* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      wchar_t text[NI_MAXHOST] = {};
      if (::GetNameInfoW(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text,
                         NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) != 0) {
        continue;
      }
      const std::string address = wide::narrowed(text);
      bool seen = false;
      // A linear search is enough for the few addresses a name has, and it keeps their order.
      for (const std::string& known : lookup.addresses) seen = seen || known == address;
      if (!seen) lookup.addresses.push_back(address);
    }
    if (lookup.addresses.empty()) lookup = {Cause::NameNotFound, {}, "nenhum endereço"};
  }
  ::WSACleanup();
  return lookup;
}

}  // namespace quenlar::diagnosis
