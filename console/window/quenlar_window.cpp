/*
 * Builds the window from the layout table and carries calls both ways between Qt and the form.
 * Clicks and toggles go through handle into a TFrmQuenlar method, which reads and changes the
 * controls through the FormView overrides here. widgets_ runs parallel to layout::kControls, so a
 * row's index finds its widget. The constructor does not run FormCreate; create_form does so as a
 * separate call.
 */
#include "console/window/quenlar_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QWindow>
#include <algorithm>
#include <string_view>
#include <thread>

#include "console/error_text.h"
#include "console/form_layout.h"
#include "console/window/application_title.h"
#include "console/window/diagnosis_dialog.h"
#include "console/window/masked_edit.h"

namespace quenlar {

namespace {

// Where the named fonts are missing, fonts of the same metrics stand in.
void install_font_substitutions() {
  QFont::insertSubstitutions(QStringLiteral("Arial"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont qt_font(layout::Font role) {
  const layout::FontSpec& wanted = layout::font_spec(role);
  QFont font(from_utf8(wanted.face));
  font.setStyleHint(QFont::SansSerif);
  // Pixels rather than points, so the text keeps its proportion to the layout's pixel rectangles
  // at any screen resolution.
  font.setPixelSize(wanted.pixels);
  font.setBold(wanted.bold);
  return font;
}

void set_text_colour(QWidget* widget, layout::Colour colour) {
  if (colour == layout::Colour::Default) return;
  const layout::Rgb value = layout::rgb(colour);
  const QColor qt_colour(value.red, value.green, value.blue);
  QPalette palette = widget->palette();
  // Labels draw with WindowText and edits with Text, so both roles are set.
  palette.setColor(QPalette::WindowText, qt_colour);
  palette.setColor(QPalette::Text, qt_colour);
  widget->setPalette(palette);
}

// The handler of a test choice: all five patients share one, all five medicines another.
void (TFrmQuenlar::*selection_handler(Control control))() {
  // Relies on the enum's order, with the patients' buttons before the medicines': RadioButton3
  // gives RadioButton1Click, RadioButton12 gives RadioButton11Click.
  return control <= Control::RadioButton5 ? &TFrmQuenlar::RadioButton1Click
                                          : &TFrmQuenlar::RadioButton11Click;
}

}  // namespace

// form_ is constructed before widgets_, so the view it receives has no controls to read until the
// body has made them.
QuenlarWindow::QuenlarWindow(FormDeps deps, WindowHooks hooks)
    : hooks_(std::move(hooks)), form_(*this, std::move(deps)) {
  if (hooks_.title.isEmpty()) {
    hooks_.title = application_title(QCoreApplication::applicationFilePath());
  }
  install_font_substitutions();

  setObjectName(from_utf8(layout::kFormName));
  setWindowTitle(from_utf8(layout::kFormCaption));
  // CustomizeWindowHint drops the default decorations, so only those listed remain, without
  // minimise or maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(layout::kClientWidth, layout::kClientHeight);
  setFont(qt_font(layout::kFormFont));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  for (std::size_t i = 0; i < layout::kControls.size(); ++i) {
    const layout::ControlRow& entry = layout::kControls[i];
    // A group box must stand before its children in kControls: the parent is fetched by index from
    // the widgets made so far, and a later row would still be null.
    const layout::ControlRow* parent = layout::parent_of(entry);
    widgets_[i] =
        create_control(entry, parent != nullptr ? widgets_[layout::index_of(parent->name)] : this);
  }
  set_tab_order();
  auto* diagnose = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")), this);
  connect(diagnose, &QShortcut::activated, this, &QuenlarWindow::open_diagnosis);
}

QDialog* QuenlarWindow::open_diagnosis() {
  // A diagnosis still running keeps its dialog; a finished one makes way for a new one.
  if (auto* open = qobject_cast<DiagnosisDialog*>(diagnosis_);
      open != nullptr && !open->finished()) {
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  // Closing the dialog only hides it, so diagnosis_ stays valid: one closed midway is shown again
  // above, a finished one is deleted here.
  delete diagnosis_;
  diagnosis_ =
      new DiagnosisDialog(diagnosis::settings_from_window(*this, form_.client_settings()), this);
  diagnosis_->show();
  return diagnosis_;
}

QWidget* QuenlarWindow::create_control(const layout::ControlRow& entry, QWidget* parent) {
  const QString caption = from_utf8(entry.caption);
  QWidget* widget = nullptr;
  switch (entry.kind) {
    case layout::Kind::GroupBox:
      widget = new QGroupBox(caption, parent);
      break;
    case layout::Kind::RadioButton: {
      auto* radio = new QRadioButton(caption, parent);
      // Set before the signal is connected, so the initial choice does not run a handler while the
      // window is being built.
      radio->setChecked(entry.checked);
      connect(radio, &QRadioButton::toggled, this,
              [this, handler = selection_handler(*entry.control)](bool on) {
                // Changing the choice toggles two buttons; only the one going on runs the handler.
                if (on) handle(handler);
              });
      widget = radio;
      break;
    }
    case layout::Kind::Button: {
      auto* button = new QPushButton(caption, parent);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this] { handle(&TFrmQuenlar::BitBtn1Click); });
      widget = button;
      break;
    }
    case layout::Kind::Label:
      widget = new QLabel(caption, parent);
      break;
    case layout::Kind::Edit:
      widget = new QLineEdit(parent);
      break;
    case layout::Kind::MaskedEdit:
      widget = new MaskedEdit(entry.mask, parent);
      break;
    case layout::Kind::PasswordEdit: {
      auto* edit = new QLineEdit(parent);
      edit->setEchoMode(QLineEdit::Password);
      widget = edit;
      break;
    }
    case layout::Kind::CheckBox: {
      auto* box = new QCheckBox(caption, parent);
      box->setChecked(entry.checked);
      widget = box;
      break;
    }
    case layout::Kind::StatusBar: {
      auto* bar = new QStatusBar(parent);
      bar->setSizeGripEnabled(false);
      // set_status writes to this label, so the layout needs a status bar row.
      status_panel_ = new QLabel(bar);
      status_panel_->setObjectName(from_utf8(entry.name) + QStringLiteral("Panel"));
      bar->addWidget(status_panel_, 1);
      widget = bar;
      break;
    }
  }
  widget->setObjectName(from_utf8(entry.name));
  // The font must be set before sizeHint measures the caption below.
  widget->setFont(qt_font(entry.font));
  set_text_colour(widget, entry.colour);
  const layout::Rect& rect = entry.rect;
  // With a designed width of 100 and a widest of 120, a hint of 130 gives 120 and a hint of 80
  // keeps 100. The inner max keeps the upper bound from falling below the lower, which std::clamp
  // requires.
  int width = rect.width;
  if (layout::fits_caption(entry)) {
    // A caption that the designed width would cut gets the room it needs,
    // as far as its group box reaches.
    width = std::clamp(widget->sizeHint().width(), width, std::max(width, layout::widest(entry)));
  }
  widget->setGeometry(rect.left, rect.top, width, rect.height);
  return widget;
}

void QuenlarWindow::set_tab_order() {
  QWidget* previous = nullptr;
  for (std::size_t i = 0; i < layout::kControls.size(); ++i) {
    if (!layout::takes_focus(layout::kControls[i])) continue;
    // Links each focusable row to the one before it, passing over the rest: edit, label, edit
    // links the two edits.
    if (previous != nullptr) setTabOrder(previous, widgets_[i]);
    previous = widgets_[i];
  }
}

QWidget* QuenlarWindow::control(Control control) const {
  return widgets_.at(layout::index_of(layout::row(control).name));
}

void QuenlarWindow::create_form() { handle(&TFrmQuenlar::FormCreate); }

void QuenlarWindow::handle(void (TFrmQuenlar::*handler)()) {
  // Nothing a handler raises may cross Qt's event loop: it ends the handler
  // and is shown, and the window goes on.
  run_handler(*this, [this, handler] { (form_.*handler)(); });
}

std::string QuenlarWindow::text(Control control) const {
  QWidget* widget = this->control(control);
  // Tested first because a MaskedEdit is also a QLineEdit, whose text() would lose the blanks of
  // unfilled positions.
  if (auto* masked = qobject_cast<MaskedEdit*>(widget)) return masked->field_text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  // Anything that is not an edit must be a button here; its caption is the text.
  return qobject_cast<QAbstractButton*>(widget)->text().toStdString();
}

void QuenlarWindow::set_text(Control control, const std::string& text) {
  QWidget* widget = this->control(control);
  if (auto* masked = qobject_cast<MaskedEdit*>(widget)) {
    masked->set_field_text(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(QString::fromStdString(text));
  } else {
    qobject_cast<QAbstractButton*>(widget)->setText(QString::fromStdString(text));
  }
}

bool QuenlarWindow::checked(Control control) const {
  const auto* button = qobject_cast<const QAbstractButton*>(this->control(control));
  // A control that is not a button counts as unchecked.
  return button != nullptr && button->isChecked();
}

void QuenlarWindow::set_status(const std::string& text) {
  const QString status = QString::fromStdString(text);
  status_panel_->setText(status);
  emit status_changed(status);
}

void QuenlarWindow::show_message(const std::string& text) { present(BoxKind::Message, text); }

void QuenlarWindow::show_error(const std::string& text) { present(BoxKind::Error, text); }

void QuenlarWindow::present(BoxKind kind, const std::string& text) {
  if (hooks_.present) return hooks_.present(kind, text);
  // Over the window once it shows; before that (an error in FormCreate) at the
  // centre of the screen.
  QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  hooks_.title, QString::fromStdString(text), QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  // Keeps markup in a message from being rendered.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Clicks and close requests are delivered here too, so closeEvent can be entered while a run is
// still on the stack.
void QuenlarWindow::process_messages() { QCoreApplication::processEvents(); }

void QuenlarWindow::sleep(std::chrono::milliseconds duration) {
  // No events are handled while the thread sleeps; a click waits for the next process_messages.
  if (hooks_.sleep) return hooks_.sleep(duration);
  std::this_thread::sleep_for(duration);
}

// Qualified because the unqualified name would call this override again. QWidget::close sends a
// closeEvent, so FormCloseQuery is asked here as well.
void QuenlarWindow::close() { QWidget::close(); }

void QuenlarWindow::closeEvent(QCloseEvent* event) {
  if (form_.FormCloseQuery()) {
    event->accept();
  } else {
    // The window stays open; the form has noted the request and calls close() itself when the run
    // ends.
    event->ignore();
  }
}

void QuenlarWindow::showEvent(QShowEvent* event) {
  // Centred on the screen when it first shows; left where the operator put it after.
  if (!shown_) {
    shown_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // move() places the frame, whose margins are known here when the
      // platform tells them before the window maps.
      const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
      const QRect frame = rect().marginsAdded(margins);
      // For a 400 by 300 client with margins of 8 and 30 on top, the frame starts at (-8, -30) and
      // its centre is (199, 138). A screen centre of (959, 519) then puts the frame's corner at
      // (752, 351).
      move(screen->availableGeometry().center() - frame.center() + frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

}  // namespace quenlar
