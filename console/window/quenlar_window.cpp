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
#include <QStatusBar>
#include <QWindow>
#include <algorithm>
#include <string_view>
#include <thread>

#include "console/error_text.h"
#include "console/test_data.h"
#include "console/window/application_title.h"
#include "console/window/masked_edit.h"

namespace quenlar {

namespace {

// The designer names of the controls, in the order of Control.
constexpr std::array<const char*, 16> kControlNames{
    "RadioButton1",  "RadioButton2",   "RadioButton3",     "RadioButton4",
    "RadioButton5",  "RadioButton11",  "RadioButton12",    "RadioButton13",
    "RadioButton14", "RadioButton15",  "EdtCNPJ",          "EdtLoginFarma",
    "EdtSenhaFarma", "EdtCPFVendedor", "EdtSenhaVendedor", "CheckBox1",
};
static_assert(kControlNames.size() == static_cast<std::size_t>(Control::CheckBox1) + 1);

constexpr std::string_view kCnpjMask = "00\\.000\\.000\\/0000\\-00;1;_";
constexpr std::string_view kCpfMask = "000\\.000\\.000\\-00;1;_";

const QColor kBlack(0, 0, 0);
const QColor kNavy(0, 0, 128);

// Where the named fonts are missing, fonts of the same metrics stand in.
void install_font_substitutions() {
  QFont::insertSubstitutions(QStringLiteral("Arial"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

QFont pixel_font(const char* family, int pixels, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QFont arial_bold(int pixels) { return pixel_font("Arial", pixels, true); }

void set_text_colour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QuenlarWindow::QuenlarWindow(FormDeps deps, WindowHooks hooks)
    : hooks_(std::move(hooks)), form_(*this, std::move(deps)) {
  if (hooks_.title.isEmpty()) {
    hooks_.title = application_title(QCoreApplication::applicationFilePath());
  }
  install_font_substitutions();

  setObjectName(QStringLiteral("FrmQuenlar"));
  setWindowTitle(QStringLiteral("Quenlar"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(565, 273);
  setFont(pixel_font("MS Sans Serif", 11, false));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  create_patient_group()->setGeometry(8, 0, 129, 137);
  create_medicine_group()->setGeometry(144, 0, 417, 137);

  auto* run_button = new QPushButton(QStringLiteral("Executar o Teste"), this);
  run_button->setObjectName(QStringLiteral("BitBtn1"));
  run_button->setFont(arial_bold(12));
  run_button->setAutoDefault(false);
  run_button->setGeometry(392, 216, 169, 33);
  connect(run_button, &QPushButton::clicked, this, [this] { handle(&TFrmQuenlar::BitBtn1Click); });

  create_credentials_group()->setGeometry(8, 144, 553, 65);

  auto* send_time =
      new QCheckBox(QStringLiteral("Enviar hora para compatibilidade com o DATASUS"), this);
  send_time->setFont(arial_bold(15));
  set_text_colour(send_time, kBlack);
  send_time->setGeometry(8, 224, 377, 17);
  add_control(Control::CheckBox1, send_time);

  create_status_bar()->setGeometry(0, 254, 565, 19);
  set_tab_order();
}

QGroupBox* QuenlarWindow::create_patient_group() {
  auto* group = new QGroupBox(QStringLiteral("CPF do Comprador"), this);
  group->setObjectName(QStringLiteral("GroupBox1"));
  group->setFont(arial_bold(12));
  set_text_colour(group, kBlack);
  constexpr std::array<int, 5> kTops{19, 43, 67, 92, 115};
  for (std::size_t i = 0; i < kTestPatients.size(); ++i) {
    auto* radio = new QRadioButton(from_utf8(kTestPatients[i].caption), group);
    radio->setFont(arial_bold(13));
    radio->setGeometry(8, kTops[i], 113, 17);
    radio->setChecked(i == 0);
    add_control(kTestPatients[i].control, radio);
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on) handle(&TFrmQuenlar::RadioButton1Click);
    });
  }
  return group;
}

QGroupBox* QuenlarWindow::create_medicine_group() {
  auto* group = new QGroupBox(QStringLiteral("Medicamento Vendido"), this);
  group->setObjectName(QStringLiteral("GroupBox2"));
  group->setFont(arial_bold(12));
  set_text_colour(group, kBlack);
  constexpr std::array<int, 5> kTops{19, 43, 67, 91, 115};
  constexpr std::array<int, 5> kWidths{345, 345, 337, 329, 337};
  for (std::size_t i = 0; i < kTestMedicines.size(); ++i) {
    auto* radio = new QRadioButton(from_utf8(kTestMedicines[i].caption), group);
    radio->setFont(arial_bold(13));
    // A caption that the designed width would cut gets the room it needs,
    // as far as the group box reaches.
    const int width = std::clamp(radio->sizeHint().width(), kWidths[i], 417 - 2 * 8);
    radio->setGeometry(8, kTops[i], width, 17);
    radio->setChecked(i == 0);
    add_control(kTestMedicines[i].control, radio);
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on) handle(&TFrmQuenlar::RadioButton11Click);
    });
  }
  return group;
}

QGroupBox* QuenlarWindow::create_credentials_group() {
  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("GroupBox3"));

  struct Caption {
    const char* name;
    const char* text;
    int left;
    int width;
  };
  constexpr std::array<Caption, 5> kCaptions{{
      {"Label3", "CNPJ Farmácia", 16, 87},
      {"Label5", "Login Farmácia", 144, 87},
      {"Label4", "Senha Farmácia", 240, 92},
      {"Label1", "CPF Vendedor", 344, 79},
      {"Label2", "Senha Vendedor", 448, 93},
  }};
  for (const Caption& caption : kCaptions) {
    auto* label = new QLabel(QString::fromUtf8(caption.text), group);
    label->setObjectName(QString::fromLatin1(caption.name));
    label->setFont(arial_bold(12));
    set_text_colour(label, kNavy);
    // A label is as wide as its text, never narrower than designed.
    label->setGeometry(caption.left, 16, std::max(caption.width, label->sizeHint().width()), 15);
  }

  const QFont field_font = pixel_font("MS Sans Serif", 11, true);
  auto place = [&](Control control, QLineEdit* edit, int left, int width) {
    edit->setParent(group);
    edit->setFont(field_font);
    edit->setGeometry(left, 32, width, 21);
    add_control(control, edit);
    return edit;
  };
  place(Control::EdtCNPJ, new MaskedEdit(kCnpjMask), 8, 129);
  place(Control::EdtLoginFarma, new QLineEdit, 144, 89);
  place(Control::EdtSenhaFarma, new QLineEdit, 240, 89)->setEchoMode(QLineEdit::Password);
  place(Control::EdtCPFVendedor, new MaskedEdit(kCpfMask), 336, 104);
  place(Control::EdtSenhaVendedor, new QLineEdit, 448, 97)->setEchoMode(QLineEdit::Password);
  return group;
}

QStatusBar* QuenlarWindow::create_status_bar() {
  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(false);
  status_panel_ = new QLabel(bar);
  status_panel_->setObjectName(QStringLiteral("StatusBar1Panel"));
  bar->addWidget(status_panel_, 1);
  return bar;
}

void QuenlarWindow::set_tab_order() {
  // Window level: GroupBox1, GroupBox2, BitBtn1, GroupBox3, CheckBox1; in
  // GroupBox3 the seller's fields come first.
  const std::array<QWidget*, 17> chain{
      control(Control::RadioButton1),
      control(Control::RadioButton2),
      control(Control::RadioButton3),
      control(Control::RadioButton4),
      control(Control::RadioButton5),
      control(Control::RadioButton11),
      control(Control::RadioButton12),
      control(Control::RadioButton13),
      control(Control::RadioButton14),
      control(Control::RadioButton15),
      findChild<QPushButton*>(QStringLiteral("BitBtn1")),
      control(Control::EdtCPFVendedor),
      control(Control::EdtSenhaVendedor),
      control(Control::EdtCNPJ),
      control(Control::EdtSenhaFarma),
      control(Control::EdtLoginFarma),
      control(Control::CheckBox1),
  };
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

void QuenlarWindow::add_control(Control control, QWidget* widget) {
  const auto index = static_cast<std::size_t>(control);
  widget->setObjectName(QString::fromLatin1(kControlNames.at(index)));
  controls_.at(index) = widget;
}

QWidget* QuenlarWindow::control(Control control) const {
  return controls_.at(static_cast<std::size_t>(control));
}

void QuenlarWindow::create_form() { handle(&TFrmQuenlar::FormCreate); }

void QuenlarWindow::handle(void (TFrmQuenlar::*handler)()) {
  // Nothing a handler raises may cross Qt's event loop: it ends the handler
  // and is shown, and the window goes on.
  run_handler(*this, [this, handler] { (form_.*handler)(); });
}

std::string QuenlarWindow::text(Control control) const {
  QWidget* widget = this->control(control);
  if (auto* masked = qobject_cast<MaskedEdit*>(widget)) return masked->field_text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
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
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void QuenlarWindow::process_messages() { QCoreApplication::processEvents(); }

void QuenlarWindow::sleep(std::chrono::milliseconds duration) {
  if (hooks_.sleep) return hooks_.sleep(duration);
  std::this_thread::sleep_for(duration);
}

void QuenlarWindow::close() {
  closing_ = true;
  QWidget::close();
}

void QuenlarWindow::closeEvent(QCloseEvent* event) {
  if (form_.running() && !closing_) {
    form_.request_close();
    event->ignore();
    return;
  }
  event->accept();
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
      move(screen->availableGeometry().center() - frame.center() + frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

}  // namespace quenlar
