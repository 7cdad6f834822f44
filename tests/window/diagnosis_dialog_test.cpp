// The window's diagnosis: Ctrl+Shift+D opens the dialog, which fills in the
// layers off the window's thread with the terminal's texts and copies the
// whole to the clipboard.
#include "console/window/diagnosis_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "console/window/quenlar_window.h"
#include "diagnosis/cause.h"
#include "qt_application.h"

namespace quenlar {
namespace {

constexpr const char* kNowhere =
    "https://quenlar.invalid/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

TEST(DiagnosisDialog, CtrlShiftDOpensItAndTheLayersFillInOffTheWindowsThread) {
  ensure_application();
  FormDeps deps;
  deps.client.endpoint = kNowhere;
  QuenlarWindow window(std::move(deps), WindowHooks{{}, {}, QStringLiteral("Quenlar")});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.set_text(Control::EdtSenhaFarma, "segredo-da-farmacia");

  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  auto* dialog = window.findChild<DiagnosisDialog*>();
  ASSERT_NE(dialog, nullptr) << "Ctrl+Shift+D opened no dialog";
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Diagnóstico da conexão"));
  // The diagnosis runs on its own thread: the dialog is up before any layer is in.
  EXPECT_FALSE(dialog->finished());

  QSignalSpy done(dialog, &DiagnosisDialog::diagnosis_finished);
  ASSERT_TRUE(done.wait(60000));
  const QString text = dialog->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Diagnóstico da conexão com ") + kNowhere))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\n[falha] nome: o nome quenlar.invalid não existe")))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QStringLiteral("\n[não verificado] conexão: aguarda a camada \"nome\"")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(
      QStringLiteral("    O que fazer: ") +
      QString::fromUtf8(diagnosis::cause_hint(diagnosis::Cause::NameNotFound).data())))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("segredo-da-farmacia")));
  // The dialog shows the same lines the copy holds.
  const auto* lines = dialog->findChild<QPlainTextEdit*>(QStringLiteral("DiagnosisLines"));
  ASSERT_NE(lines, nullptr);
  EXPECT_TRUE(text.contains(lines->toPlainText())) << lines->toPlainText().toStdString();
  const auto* progress = dialog->findChild<QLabel*>(QStringLiteral("DiagnosisProgress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Resultado: ")))
      << progress->text().toStdString();

  auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("DiagnosisCopy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Copiar diagnóstico"));
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

  // A finished diagnosis makes way for a new one on the next Ctrl+Shift+D.
  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window.findChildren<DiagnosisDialog*>().size(), 1);
  EXPECT_NE(window.findChild<DiagnosisDialog*>(), nullptr);
}

}  // namespace
}  // namespace quenlar
