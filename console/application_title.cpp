#include "console/application_title.h"

namespace quenlar {

std::u16string application_title(std::u16string_view executable_path,
                                 const std::function<std::u16string(std::u16string_view)>& lower) {
  const std::size_t slash = executable_path.find_last_of(u"\\/");
  std::u16string_view name =
      slash == std::u16string_view::npos ? executable_path : executable_path.substr(slash + 1);
  name = name.substr(0, name.find(u'.'));
  if (name.empty()) return {};
  // The first character may be a surrogate pair; it stays as it is.
  const std::size_t first = name[0] >= 0xD800 && name[0] <= 0xDBFF && name.size() > 1 ? 2 : 1;
  return std::u16string(name.substr(0, first)) + lower(name.substr(first));
}

}  // namespace quenlar
