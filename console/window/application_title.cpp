/*
 * Wraps the UTF-16 overload of application_title, converting the path and result and lending it
 * QString's lower-casing, which also covers non-ASCII letters.
 */
#include "console/window/application_title.h"

#include "console/application_title.h"

namespace quenlar {

QString application_title(const QString& executable_path) {
  return QString::fromStdU16String(
      application_title(executable_path.toStdU16String(), [](std::u16string_view text) {
        return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))
            .toLower()
            .toStdU16String();
      }));
}

}  // namespace quenlar
