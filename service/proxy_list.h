// The Windows forms of a proxy setting, read into libcurl's forms.
#pragma once

#include <string>
#include <string_view>

namespace quenlar {

// The proxy that a Windows proxy list gives an address of scheme ("http" or
// "https"), as libcurl's proxy address; empty when none applies. The list
// holds entries "host:port" (every scheme) or "scheme=host:port", separated by
// ";" or blanks; a "socks=" entry serves when nothing else does.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

// A Windows bypass list ("*.example.com;10.0.0.1;<local>") as libcurl's
// no-proxy list. Wildcards other than a leading "*." and "<local>" have no
// libcurl form and are left out.
std::string no_proxy_list(std::string_view bypass);

}  // namespace quenlar
