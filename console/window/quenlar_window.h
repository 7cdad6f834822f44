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

#include "console/form_layout.h"
#include "console/form_view.h"
#include "console/quenlar_form.h"

class QCloseEvent;
class QDialog;
class QLabel;
class QShowEvent;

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
  // Opens the dialog of the connection diagnosis (Ctrl+Shift+D) for the
  // window's address and what its fields hold now, or raises the one open.
  QDialog* open_diagnosis();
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
  void close() override;

 signals:
  void status_changed(const QString& text);

 protected:
  // The close button during a run asks the run to end at its next pause.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Makes the control of a row of the layout, in place, with its font and colour.
  QWidget* create_control(const layout::ControlRow& entry, QWidget* parent);
  // The focus goes through the controls in the order of the layout's rows.
  void set_tab_order();
  QWidget* control(Control control) const;
  void present(BoxKind kind, const std::string& text);
  // Runs a handler of the form; an error it raises goes to the error display.
  void handle(void (TFrmQuenlar::*handler)());

  WindowHooks hooks_;
  TFrmQuenlar form_;
  // The controls, one for each row of the layout.
  std::array<QWidget*, layout::kControls.size()> widgets_{};
  QLabel* status_panel_ = nullptr;
  QDialog* diagnosis_ = nullptr;
  bool shown_ = false;
};

}  // namespace quenlar
