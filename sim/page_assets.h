// The files of the kit's page (sim/page/), carried inside the program.
#pragma once

#include <span>
#include <string_view>

namespace quenlar::sim {

struct PageAsset {
  std::string_view name;  // the file's name in sim/page/, e.g. "page.js"
  std::string_view body;
};

// Every file of the page; generated at build time by cmake/embed_files.cmake.
std::span<const PageAsset> page_assets();

}  // namespace quenlar::sim
