// The console's main window: a Qt view over TFrmQuenlar, which decides
// everything the window shows.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "console/form_view.h"
#include "console/quenlar_form.h"

class QCloseEvent;
class QGroupBox;
class QLabel;
class QShowEvent;
class QStatusBar;

namespace quenlar {

enum class BoxKind { Message, Error };

// What the window does beyond its controls. Every member has a default that
// the program uses; tests replace some.
struct WindowHooks {
  // Shows a modal box and returns when it is closed; default: a QMessageBox.
  std::function<void(BoxKind kind, const std::string& text)> present;
  // Blocks the thread; default: std::this_thread::sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The caption of the boxes; empty: the title of the running executable.
  QString title;
};

class QuenlarWindow : public QWidget, public FormView {
  Q_OBJECT

 public:
  explicit QuenlarWindow(FormDeps deps = {}, WindowHooks hooks = {});

  // Runs the form's FormCreate; an error it raises goes to the error display.
  void create_form();
  TFrmQuenlar& form() { return form_; }
  const QString& title() const { return hooks_.title; }

  std::string text(Control control) const override;
  void set_text(Control control, const std::string& text) override;
  bool checked(Control control) const override;
  void set_status(const std::string& text) override;
  void show_message(const std::string& text) override;
  void show_error(const std::string& text) override;
  void process_messages() override;
  void sleep(std::chrono::milliseconds duration) override;
  // Closes the window, also while a run is in progress: the run asks for it.
  void close() override;

 signals:
  void status_changed(const QString& text);

 protected:
  // The close button during a run asks the run to end at its next pause.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::CheckBox1) + 1;

  QGroupBox* create_patient_group();
  QGroupBox* create_medicine_group();
  QGroupBox* create_credentials_group();
  QStatusBar* create_status_bar();
  void set_tab_order();
  void add_control(Control control, QWidget* widget);
  QWidget* control(Control control) const;
  void present(BoxKind kind, const std::string& text);
  // Runs a handler of the form; an error it raises goes to the error display.
  void handle(void (TFrmQuenlar::*handler)());

  WindowHooks hooks_;
  TFrmQuenlar form_;
  std::array<QWidget*, kControlCount> controls_{};
  QLabel* status_panel_ = nullptr;
  bool closing_ = false;
  bool shown_ = false;
};

}  // namespace quenlar
