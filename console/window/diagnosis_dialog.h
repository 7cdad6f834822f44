// The window's dialog of the connection diagnosis: the layers fill in as they
// finish, with the texts the terminal prints, while the diagnosis runs off the
// window's thread; a button copies the whole for an e-mail to support.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "diagnosis/background_diagnosis.h"
#include "diagnosis/diagnosis.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quenlar {

class DiagnosisDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts the diagnosis of settings at once.
  DiagnosisDialog(diagnosis::DiagnosisSettings settings, QWidget* parent = nullptr);
  ~DiagnosisDialog() override;

  // Everything shown so far, as the copy button puts it on the clipboard.
  QString text() const;
  bool finished() const { return finished_; }

 signals:
  // Every layer has come in.
  void diagnosis_finished();

 private:
  void add_layer(const diagnosis::LayerResult& result);
  void finish();
  void copy();

  std::string address_;
  std::vector<diagnosis::LayerResult> results_;
  QPlainTextEdit* lines_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* copy_button_ = nullptr;
  bool finished_ = false;
  // Last: its worker posts to the widgets above, so it stops before they go.
  std::unique_ptr<diagnosis::BackgroundDiagnosis> run_;
};

}  // namespace quenlar
