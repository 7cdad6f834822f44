/*
 * Answers a path under kPagePath by looking up the rest of it, by exact name, among the program's
 * own assets, so no file system path is formed from a request.
 */
#include "sim/kit_page.h"

#include "sim/page_assets.h"

namespace quenlar::sim {

namespace {

constexpr std::string_view kIndex = "index.html";

constexpr HeaderField kHeaderFields[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-cache"},
};

// The type has to fit the content: under nosniff, browsers refuse a script or style sheet sent as
// some other type.
std::string_view content_type_of(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

std::span<const HeaderField> page_header_fields() { return kHeaderFields; }

std::optional<PageAnswer> page_answer(std::string_view path) {
  // On /__quenlar a relative link would resolve against / and not below the page's path, which the
  // redirect avoids.
  if (path == kPagePath.substr(0, kPagePath.size() - 1)) {
    return PageAnswer{301, "text/plain; charset=utf-8", {}, std::string(kPagePath)};
  }
  if (!path.starts_with(kPagePath)) return std::nullopt;
  std::string_view name = path.substr(kPagePath.size());
  if (name.empty())
    name = kIndex;
  else if (name == kIndex)
    return std::nullopt;  // the page has one address
  for (const PageAsset& asset : page_assets()) {
    // The body is a view into the asset, not a copy.
    if (asset.name == name) return PageAnswer{200, content_type_of(name), asset.body, {}};
  }
  return std::nullopt;
}

}  // namespace quenlar::sim
