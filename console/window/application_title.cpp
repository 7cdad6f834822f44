#include "console/window/application_title.h"

#include <QFileInfo>

namespace quenlar {

QString application_title(const QString& executable_path) {
  QString name = QFileInfo(executable_path).fileName();
  const qsizetype stop = name.indexOf(QLatin1Char('.'));
  if (stop >= 0) name.truncate(stop);
  if (name.isEmpty()) return name;
  // The first character may be a surrogate pair; it stays as it is.
  const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(first) + name.mid(first).toLower();
}

}  // namespace quenlar
