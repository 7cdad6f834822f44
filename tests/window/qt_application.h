// The one QApplication of the window tests.
#pragma once

#include <QApplication>

namespace quenlar {

inline void ensure_application() {
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

}  // namespace quenlar
