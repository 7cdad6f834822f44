/*
 * Builds the dialog, then starts a background diagnosis whose callbacks are queued to the dialog's
 * own thread. Each result passes through add_layer, which stores it and appends its lines; finish
 * then puts the summary in the progress label and emits diagnosis_finished. Because results_ is
 * filled on the dialog's thread, the copy button works at any moment and takes what has arrived so
 * far.
 */
#include "console/window/diagnosis_dialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "diagnosis/diagnosis_text.h"

namespace quenlar {

namespace {

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// address_ is derived here, before the body moves settings into the worker.
DiagnosisDialog::DiagnosisDialog(diagnosis::DiagnosisSettings settings, QWidget* parent)
    : QDialog(parent), address_(diagnosis::diagnosed_address(settings)) {
  setObjectName(QStringLiteral("DiagnosisDialog"));
  setWindowTitle(from_utf8(diagnosis::kDialogTitle));
  resize(760, 420);

  auto* heading = new QLabel(from_utf8(diagnosis::heading_line(address_)), this);
  // A QLabel otherwise guesses whether its text is rich text, and an address containing markup
  // characters would be rendered instead of shown.
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  lines_ = new QPlainTextEdit(this);
  lines_->setObjectName(QStringLiteral("DiagnosisLines"));
  lines_->setReadOnly(true);
  lines_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  progress_ = new QLabel(from_utf8(diagnosis::progress_line(0)), this);
  progress_->setObjectName(QStringLiteral("DiagnosisProgress"));
  progress_->setTextFormat(Qt::PlainText);
  copy_button_ = new QPushButton(from_utf8(diagnosis::kCopyCaption), this);
  copy_button_->setObjectName(QStringLiteral("DiagnosisCopy"));
  auto* close_button = new QPushButton(from_utf8(diagnosis::kCloseCaption), this);
  close_button->setDefault(true);
  connect(copy_button_, &QPushButton::clicked, this, &DiagnosisDialog::copy);
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(progress_, 1);
  buttons->addWidget(copy_button_);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(lines_, 1);
  layout->addLayout(buttons);

  // The worker hands each result to this dialog's thread; a result that comes
  // after the dialog went is dropped with the dialog's queued events.
  run_ = std::make_unique<diagnosis::BackgroundDiagnosis>(
      std::move(settings),
      [this](const diagnosis::LayerResult& result) {
        // The result is captured by value, since the reference may be gone when the queued call
        // runs.
        QMetaObject::invokeMethod(
            this, [this, result] { add_layer(result); }, Qt::QueuedConnection);
      },
      [this](const std::vector<diagnosis::LayerResult>&) {
        // Qt delivers queued calls to one receiver in posting order, so finish runs after the
        // layers posted before it.
        QMetaObject::invokeMethod(
            this, [this] { finish(); }, Qt::QueuedConnection);
      });
}

DiagnosisDialog::~DiagnosisDialog() = default;

void DiagnosisDialog::add_layer(const diagnosis::LayerResult& result) {
  results_.push_back(result);
  for (const std::string& line : diagnosis::result_lines(result)) {
    lines_->appendPlainText(QString::fromStdString(line));
  }
  // The count includes the layer just stored: the first result moves the label from
  // progress_line(0) to progress_line(1).
  progress_->setText(from_utf8(diagnosis::progress_line(results_.size())));
}

void DiagnosisDialog::finish() {
  finished_ = true;
  progress_->setText(from_utf8(diagnosis::summary_line(results_)));
  emit diagnosis_finished();
}

QString DiagnosisDialog::text() const {
  return QString::fromStdString(diagnosis::diagnosis_text(address_, results_));
}

void DiagnosisDialog::copy() {
  QGuiApplication::clipboard()->setText(text());
  // The next add_layer or finish overwrites this text.
  progress_->setText(from_utf8(diagnosis::kCopiedText));
}

}  // namespace quenlar
