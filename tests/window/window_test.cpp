// The window over the console's logic: its controls, the run state it starts
// with, its tab order, the saved fields it shows, its boxes and a whole run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/secret_mask.h"
#include "console/window/quenlar_window.h"
#include "qt_application.h"
#include "service/soap_errors.h"

namespace quenlar {
namespace {

using std::chrono::milliseconds;

// A service whose four operations pass, unless told to raise.
class ScriptedService : public ServicoSolicitacaoWS {
 public:
  // Names of the operations in the order they were called; the tests compare it to see how far a
  // run got.
  std::vector<std::string> calls;
  // Raised by executarSolicitacao when set.
  std::exception_ptr phase1_error;
  // The message of a refusal of executarSolicitacao, when set.
  std::optional<std::string> phase1_refusal;

  // The error is looked at before the refusal, so with both set the call throws. With neither set
  // it approves. The arguments are ignored, and the call is recorded first in each case.
  std::shared_ptr<AutorizacaoDTO> executarSolicitacao(const SolicitacaoDTO*,
                                                      const UsuarioFarmaciaDTO*) override {
    calls.push_back("executarSolicitacao");
    if (phase1_error) std::rethrow_exception(phase1_error);
    if (phase1_refusal) {
      auto reply = std::make_shared<AutorizacaoDTO>();
      reply->inAutorizacaoSolicitacao = "99S";
      reply->descMensagemErro = *phase1_refusal;
      // A refusal still carries one medicine, left at its defaults.
      reply->arrMedicamentoDTO.push_back(std::make_shared<MedicamentoDTO>());
      return reply;
    }
    auto medicine = std::make_shared<MedicamentoDTO>();
    medicine->qtAutorizada = 30;
    medicine->vlPrecoSubsidiadoMS = 12.5;
    medicine->vlPrecoSubsidiadoPaciente = 1.25;
    auto reply = std::make_shared<AutorizacaoDTO>();
    // Each phase has its own approving code: 00S here, then 00A, 00R and 00E in the operations
    // below. With these four a run goes through to its end.
    reply->inAutorizacaoSolicitacao = "00S";
    reply->nuAutorizacao = "4711";
    reply->arrMedicamentoDTO.push_back(medicine);
    return reply;
  }
  std::shared_ptr<ConfirmacaoAutorizacaoDTO> confirmarAutorizacao(
      const ConfirmacaoDTO*, const UsuarioFarmaciaDTO*) override {
    calls.push_back("confirmarAutorizacao");
    auto reply = std::make_shared<ConfirmacaoAutorizacaoDTO>();
    reply->inAutorizacaoSolicitacao = "00A";
    return reply;
  }
  std::shared_ptr<ConfirmacaoRecebimentoDTO> confirmarRecebimento(
      const RecebimentoDTO*, const UsuarioFarmaciaDTO*) override {
    calls.push_back("confirmarRecebimento");
    auto reply = std::make_shared<ConfirmacaoRecebimentoDTO>();
    reply->codigoRetorno = "00R";
    return reply;
  }
  std::shared_ptr<RetornoPesquisaDTO> pesquisarAutorizacoes(const PesquisaDTO*,
                                                            const UsuarioFarmaciaDTO*) override {
    // A run has no business calling this. If it did, the exception would end the run and the
    // test's expected boxes would not match.
    throw std::logic_error("pesquisarAutorizacoes is no phase");
  }
  std::shared_ptr<ConfirmacaoEstornoDTO> executarEstorno(const EstornoDTO*,
                                                         const UsuarioFarmaciaDTO*) override {
    calls.push_back("executarEstorno");
    auto reply = std::make_shared<ConfirmacaoEstornoDTO>();
    reply->inSituacaoEstorno = "00E";
    return reply;
  }
};

// One recorded message or error box. Equality over both members lets a test compare the whole list
// of boxes at once, which also catches an extra or missing one.
struct Box {
  BoxKind kind;
  std::string text;
  friend bool operator==(const Box&, const Box&) = default;
};

// Found by GoogleTest through the namespace of Box, so a failed comparison prints the kind and
// text rather than raw bytes.
void PrintTo(const Box& box, std::ostream* out) {
  *out << (box.kind == BoxKind::Error ? "error " : "message ") << '"' << box.text << '"';
}

// Gives each test a fresh temporary folder, scripted service and empty recordings. A test adjusts
// deps_ before make_window, which hands them to the window; the service can still be scripted
// afterwards. The hooks capture the fixture, so a window must not outlive it; the tests hold
// theirs in a local variable.
class WindowTest : public ::testing::Test {
 protected:
  // Widgets can only be created once a QApplication exists, so this comes before the first test of
  // the suite.
  static void SetUpTestSuite() { ensure_application(); }

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Anything looked up under the user's configuration folder lands in the temporary one, which
    // keeps the tests apart from real settings.
    qputenv("XDG_CONFIG_HOME", folder_.filePath(QStringLiteral("config")).toLocal8Bit());
    deps_.ini_path = ini_path();
    // Hands out the same service object on each request, so what a test sets on service_ reaches
    // the run and the calls can be read back from it.
    deps_.service = [service = service_] { return service; };
    deps_.station_dna = [](const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) { return std::string("DNA"); };
  }

  // A window whose boxes and sleeps are recorded instead of shown and slept.
  std::unique_ptr<QuenlarWindow> make_window() {
    WindowHooks hooks;
    hooks.title = QStringLiteral("Quenlar");
    // Returns at once, so no modal box holds up a test.
    hooks.present = [this](BoxKind kind, const std::string& text) {
      boxes_.push_back({kind, text});
    };
    hooks.sleep = [this](milliseconds duration) {
      // The sleep is recorded before the callback runs, so the first pause passes 1, not 0. No
      // time really passes, and a run with 18 pauses of a second ends immediately.
      sleeps_.push_back(duration);
      if (during_sleep_) during_sleep_(sleeps_.size());
    };
    auto window = std::make_unique<QuenlarWindow>(deps_, hooks);
    // Connected before the window is returned, so the list also holds statuses sent during
    // create_form or the first run.
    QObject::connect(window.get(), &QuenlarWindow::status_changed,
                     [this](const QString& text) { statuses_.push_back(text.toStdString()); });
    return window;
  }

  // Only names the file. It does not exist until a test writes it or the program saves to it.
  std::string ini_path() const {
    return folder_.filePath(QStringLiteral("Quenlar.ini")).toStdString();
  }

  // Looks a control up by object name and type at any depth. The result is null when either does
  // not match, and most callers use it without a check.
  template <class T = QWidget>
  static T* child(QuenlarWindow& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  // Sends a real click to the run button. The click is handled synchronously and the run takes
  // place inside it, so the tests can check the outcome on the next line.
  static void click_run(QuenlarWindow& window) {
    QTest::mouseClick(child<QPushButton>(window, "BitBtn1"), Qt::LeftButton);
  }

  // The folder and its contents are deleted along with the fixture.
  QTemporaryDir folder_;
  std::shared_ptr<ScriptedService> service_ = std::make_shared<ScriptedService>();
  FormDeps deps_;
  std::vector<Box> boxes_;
  std::vector<std::string> statuses_;
  std::vector<milliseconds> sleeps_;
  // Runs inside the recorded sleep, with the number of sleeps so far.
  std::function<void(std::size_t)> during_sleep_;
};

// The expected place of one control. The rectangle is x, y, width and height relative to the
// parent widget, not to the window.
struct Placement {
  const char* name;
  const char* parent;
  QRect geometry;
  // Labels and the medicines may grow to the width of their captions.
  bool may_grow;
};

TEST_F(WindowTest, EveryControlSitsAtItsPlaceUnderItsName) {
  auto window = make_window();
  EXPECT_EQ(window->objectName(), "FrmQuenlar");
  EXPECT_EQ(window->windowTitle(), "Quenlar");
  EXPECT_EQ(window->size(), QSize(565, 273));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);

  const std::vector<Placement> placements{
      {"GroupBox1", "FrmQuenlar", {8, 0, 129, 137}, false},
      {"RadioButton1", "GroupBox1", {8, 19, 113, 17}, false},
      {"RadioButton2", "GroupBox1", {8, 43, 113, 17}, false},
      {"RadioButton3", "GroupBox1", {8, 67, 113, 17}, false},
      {"RadioButton4", "GroupBox1", {8, 92, 113, 17}, false},
      {"RadioButton5", "GroupBox1", {8, 115, 113, 17}, false},
      {"GroupBox2", "FrmQuenlar", {144, 0, 417, 137}, false},
      {"RadioButton11", "GroupBox2", {8, 19, 345, 17}, true},
      {"RadioButton12", "GroupBox2", {8, 43, 345, 17}, true},
      {"RadioButton13", "GroupBox2", {8, 67, 337, 17}, true},
      {"RadioButton14", "GroupBox2", {8, 91, 329, 17}, true},
      {"RadioButton15", "GroupBox2", {8, 115, 337, 17}, true},
      {"BitBtn1", "FrmQuenlar", {392, 216, 169, 33}, false},
      {"StatusBar1", "FrmQuenlar", {0, 254, 565, 19}, false},
      {"GroupBox3", "FrmQuenlar", {8, 144, 553, 65}, false},
      {"Label3", "GroupBox3", {16, 16, 87, 15}, true},
      {"Label5", "GroupBox3", {144, 16, 87, 15}, true},
      {"Label4", "GroupBox3", {240, 16, 92, 15}, true},
      {"Label1", "GroupBox3", {344, 16, 79, 15}, true},
      {"Label2", "GroupBox3", {448, 16, 93, 15}, true},
      {"EdtCNPJ", "GroupBox3", {8, 32, 129, 21}, false},
      {"EdtLoginFarma", "GroupBox3", {144, 32, 89, 21}, false},
      {"EdtSenhaFarma", "GroupBox3", {240, 32, 89, 21}, false},
      {"EdtCPFVendedor", "GroupBox3", {336, 32, 104, 21}, false},
      {"EdtSenhaVendedor", "GroupBox3", {448, 32, 97, 21}, false},
      {"CheckBox1", "FrmQuenlar", {8, 224, 377, 17}, false},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.name);
    QWidget* widget = child(*window, p.name);
    // Stops the test here, since the lines below use the pointer.
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), p.parent);
    EXPECT_EQ(widget->pos(), p.geometry.topLeft());
    EXPECT_EQ(widget->height(), p.geometry.height());
    if (p.may_grow) {
      // A caption may need more room than the designed width, depending on the font, but must end
      // at least 8 pixels before the parent's right edge. In GroupBox2, 417 wide, the right edge
      // may reach 409, so RadioButton11, which starts at 8, can grow from 345 to 402.
      EXPECT_GE(widget->width(), p.geometry.width());
      EXPECT_LE(widget->geometry().right(), widget->parentWidget()->width() - 8);
    } else {
      EXPECT_EQ(widget->width(), p.geometry.width());
    }
  }
}

TEST_F(WindowTest, FirstShowsAtTheCentreOfTheScreen) {
  auto window = make_window();
  window->show();
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // One pixel of tolerance, because the centre of an even width or height is rounded to a whole
  // pixel.
  EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 1);
}

TEST_F(WindowTest, CaptionsAndFieldsAreTheFormsOwn) {
  // No create_form here: captions, fonts and echo modes have to be in place once the window is
  // constructed.
  auto window = make_window();
  EXPECT_EQ(child<QGroupBox>(*window, "GroupBox1")->title(), "CPF do Comprador");
  EXPECT_EQ(child<QGroupBox>(*window, "GroupBox2")->title(), "Medicamento Vendido");
  EXPECT_EQ(child<QGroupBox>(*window, "GroupBox3")->title(), "");
  EXPECT_EQ(child<QPushButton>(*window, "BitBtn1")->text(), "Executar o Teste");
  EXPECT_EQ(child<QLabel>(*window, "Label3")->text(), "CNPJ Farmácia");
  EXPECT_EQ(child<QLabel>(*window, "Label5")->text(), "Login Farmácia");
  EXPECT_EQ(child<QLabel>(*window, "Label4")->text(), "Senha Farmácia");
  EXPECT_EQ(child<QLabel>(*window, "Label1")->text(), "CPF Vendedor");
  EXPECT_EQ(child<QLabel>(*window, "Label2")->text(), "Senha Vendedor");
  EXPECT_EQ(window->text(Control::CheckBox1), "Enviar hora para compatibilidade com o DATASUS");
  // The caption ends in a blank, which belongs to the expected text.
  EXPECT_EQ(window->text(Control::RadioButton13), "7898331960390 LABOPRIL 25MG COMP CX 3 BL X 10 ");
  EXPECT_FALSE(window->checked(Control::CheckBox1));
  EXPECT_TRUE(child<QLabel>(*window, "StatusBar1Panel")->text().isEmpty());
  EXPECT_EQ(child<QLineEdit>(*window, "EdtSenhaFarma")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(child<QLineEdit>(*window, "EdtSenhaVendedor")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(child<QLineEdit>(*window, "EdtLoginFarma")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(child<QLabel>(*window, "Label1")->font().pixelSize(), 12);
  EXPECT_TRUE(child<QLineEdit>(*window, "EdtCNPJ")->font().bold());
}

// Checks that the run state already matches the first radio button of each group after
// create_form, without a click, and that later clicks update it at once.
TEST_F(WindowTest, StartsWithTheFirstPatientAndMedicineAndFollowsTheRadios) {
  auto window = make_window();
  window->create_form();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(window->form().run_state().CPFPaciente, "555.555.553-93");
  EXPECT_EQ(window->form().run_state().CodBarras, "7899095201484");

  QTest::mouseClick(child(*window, "RadioButton14"), Qt::LeftButton);
  EXPECT_EQ(window->form().run_state().CodBarras, "7896523206486");
  QTest::mouseClick(child(*window, "RadioButton3"), Qt::LeftButton);
  EXPECT_EQ(window->form().run_state().CPFPaciente, "888.888.882-92");
  // Choosing another patient leaves the medicine alone: the two groups are exclusive within
  // themselves, not with each other.
  EXPECT_EQ(window->form().run_state().CodBarras, "7896523206486");
}

TEST_F(WindowTest, TabFollowsTheFormsOrder) {
  auto window = make_window();
  window->create_form();
  window->show();
  QApplication::setActiveWindow(window.get());
  // Keyboard focus is only dependable in an active window, so the test stops here if the window
  // does not become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  // Window level: GroupBox1, GroupBox2, BitBtn1, GroupBox3, CheckBox1. Tab
  // enters a group of radio buttons at its selected one; in GroupBox3 the
  // seller's fields come first.
  child(*window, "RadioButton1")->setFocus(Qt::TabFocusReason);
  // Starts from RadioButton1 and names it again at the end, so the last step also proves that Tab
  // wraps round.
  const std::vector<const char*> cycle{"RadioButton11",    "BitBtn1",   "EdtCPFVendedor",
                                       "EdtSenhaVendedor", "EdtCNPJ",   "EdtSenhaFarma",
                                       "EdtLoginFarma",    "CheckBox1", "RadioButton1"};
  for (const char* next : cycle) {
    // The key goes to whichever widget has the focus at that moment, so each step continues from
    // where the one before ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
  }

  // Within a group the arrow keys go from top to bottom, choosing as they go.
  child(*window, "RadioButton11")->setFocus(Qt::TabFocusReason);
  for (const char* next : {"RadioButton12", "RadioButton13", "RadioButton14"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
  }
  // The arrows moved the selection as well as the focus: this is the barcode of RadioButton14.
  EXPECT_EQ(window->form().run_state().CodBarras, "7896523206486");
  child(*window, "BitBtn1")->setFocus(Qt::TabFocusReason);
  // Going back from the button enters the medicines at RadioButton14, the one now selected,
  // although going forward earlier entered at RadioButton11.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "RadioButton14");
}

// A masked field gives its text at full length, with a blank for each digit not typed. For the
// CNPJ that is 14 blanks and 4 separators, 18 characters. The underscores appear only in the
// displayed text, so code reading the field must expect blanks.
TEST_F(WindowTest, UntouchedMaskedFieldsReadAsLiteralsAndBlanks) {
  auto window = make_window();
  window->create_form();
  EXPECT_EQ(window->text(Control::EdtCNPJ), "  .   .   /    -  ");
  EXPECT_EQ(window->text(Control::EdtCPFVendedor), "   .   .   -  ");
  EXPECT_EQ(window->text(Control::EdtLoginFarma), "");
  EXPECT_EQ(child<QLineEdit>(*window, "EdtCNPJ")->displayText(), "__.___.___/____-__");
}

TEST_F(WindowTest, FieldsComeBackFromTheSavedFile) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the window reads it.
  std::ofstream(ini_path()) << "[DadosSolicitacao]\r\n"
                               "CNPJ=12.345.678/0001-95\r\n"
                               "LoginFarmacia=farmacia01\r\n"
                               "SenhaFarmacia=segredo\r\n"
                               "LoginVendedor=  3.456.789-01\r\n"
                               "SenhaVendedor=outro segredo\r\n";
  auto window = make_window();
  window->create_form();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(window->text(Control::EdtCNPJ), "12.345.678/0001-95");
  EXPECT_EQ(window->text(Control::EdtLoginFarma), "farmacia01");
  EXPECT_EQ(window->text(Control::EdtSenhaFarma), "segredo");
  // The two leading blanks are digits left untyped. Trimming the saved value would shift the
  // remaining digits within the mask.
  EXPECT_EQ(window->text(Control::EdtCPFVendedor), "  3.456.789-01");
  EXPECT_EQ(child<QLineEdit>(*window, "EdtCPFVendedor")->displayText(), "__3.456.789-01");
  EXPECT_EQ(window->text(Control::EdtSenhaVendedor), "outro segredo");
  // The field holds the password, but what it displays must differ from it.
  EXPECT_NE(child<QLineEdit>(*window, "EdtSenhaVendedor")->displayText(), "outro segredo");
}

// A saved password that cannot be opened: the field stays empty, the window
// says so once at start-up through its error display, and shows.
TEST_F(WindowTest, UnreadableSavedPasswordIsToldOnceAndLeftEmpty) {
  // One password that cannot be opened stands beside a plain one, to show that a failure in one
  // field does not keep the others from loading.
  std::ofstream(ini_path()) << "[DadosSolicitacao]\r\n"
                               "LoginFarmacia=farmacia01\r\n"
                               "SenhaFarmacia=QNLR1:bm90IGEgc2VhbGVkIHZhbHVl\r\n"
                               "SenhaVendedor=outro segredo\r\n";
  auto window = make_window();
  window->create_form();
  window->show();
  // Asserted rather than expected, because the next lines index the first box.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::Error);
  EXPECT_NE(boxes_[0].text.find("Senha Farmácia"), std::string::npos) << boxes_[0].text;
  // Only the field that failed is named in the message.
  EXPECT_EQ(boxes_[0].text.find("Senha Vendedor"), std::string::npos) << boxes_[0].text;
  EXPECT_EQ(window->text(Control::EdtSenhaFarma), "");
  EXPECT_EQ(window->text(Control::EdtLoginFarma), "farmacia01");
  EXPECT_EQ(window->text(Control::EdtSenhaVendedor), "outro segredo");
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, AWholeRunReportsEachStepThenSucceedsAndCloses) {
  auto window = make_window();
  window->create_form();
  window->show();
  click_run(*window);

  // Six texts, counting from 5 down to 0 inclusive. The same countdown stands between each pair of
  // neighbouring phases.
  auto countdown = [] {
    std::vector<std::string> texts;
    for (int n = 5; n >= 0; --n) {
      texts.push_back("Aguardando " + std::to_string(n) + " segundos para a próxima fase...");
    }
    return texts;
  };
  // Only the first phase announces its request; the later ones report just their result. Four
  // phases with three countdowns between them give 2 + 3 x 6 + 3 = 23 statuses.
  std::vector<std::string> expected{"Enviando Solicitação", "Solicitação Aprovada"};
  for (const auto& text : countdown()) expected.push_back(text);
  expected.push_back("Autorização Aprovada");
  for (const auto& text : countdown()) expected.push_back(text);
  expected.push_back("Confirmação da Autorização Aprovada");
  for (const auto& text : countdown()) expected.push_back(text);
  expected.push_back("Extorno Aprovado");

  EXPECT_EQ(statuses_, expected);
  // Three countdowns of six texts, with a pause of one second for each text, the 0 included.
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(18, milliseconds(1000)));
  EXPECT_EQ(service_->calls,
            (std::vector<std::string>{"executarSolicitacao", "confirmarAutorizacao",
                                      "confirmarRecebimento", "executarEstorno"}));
  EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Message, "Teste realizado com sucesso!!!"}}));
  // Success closes the window once its box has been answered; here the recording hook returns
  // straight away.
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->form().running());
}

TEST_F(WindowTest, TheCloseButtonDuringARunEndsItAtItsNextPause) {
  auto window = make_window();
  window->create_form();
  window->show();
  // The operator closes the window during the first countdown; the close
  // reaches the window when the run next lets events through.
  during_sleep_ = [&](std::size_t sleeps) {
    // Only the first pause posts the close. The zero timer does not fire inside the sleep but when
    // events are next processed, and the cast picks QWidget's own close, which sends the window a
    // close event.
    if (sleeps == 1) {
      QTimer::singleShot(0, window.get(), [&] { static_cast<QWidget&>(*window).close(); });
    }
  };
  click_run(*window);

  // The run stops between phases: the request was sent, but neither the confirmations nor the
  // reversal follow, and no box reports success or failure.
  EXPECT_EQ(service_->calls, std::vector<std::string>{"executarSolicitacao"});
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->form().running());
}

TEST_F(WindowTest, AClickDuringARunStartsNoOtherRun) {
  auto window = make_window();
  window->create_form();
  window->show();
  during_sleep_ = [&](std::size_t sleeps) {
    // The second click arrives during the first countdown, while the first run is still on the
    // call stack.
    if (sleeps == 1) QTimer::singleShot(0, window.get(), [&] { click_run(*window); });
  };
  click_run(*window);
  // Four calls are those of a single run. A second run started by the click would add its own
  // calls and a second box.
  EXPECT_EQ(service_->calls.size(), 4u);
  EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Message, "Teste realizado com sucesso!!!"}}));
}

// An exception for the first phase to raise, and the exact text the error box must show for it.
struct ErrorCase {
  std::exception_ptr error;
  std::string shown;
};

TEST_F(WindowTest, AnErrorLeavingARunIsShownAndTheWindowStaysOpen) {
  // Builds an exception with an empty message that wraps another. std::throw_with_nested stores
  // the exception being handled, so it has to be called inside a catch block.
  auto nested = [] {
    try {
      try {
        throw std::runtime_error("Connection refused");
      } catch (...) {
        std::throw_with_nested(std::runtime_error(""));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  // "Could not connect" gains a full stop, while texts ending in "!", a full stop or a blank stay
  // as they are and an empty one stays empty. When the outer message is empty but wraps another
  // exception, the inner message is shown.
  const std::vector<ErrorCase> cases{
      {std::make_exception_ptr(std::runtime_error("Could not connect")), "Could not connect."},
      {std::make_exception_ptr(std::runtime_error("Falhou!")), "Falhou!"},
      {std::make_exception_ptr(std::runtime_error("Ends in a full stop.")), "Ends in a full stop."},
      {std::make_exception_ptr(std::runtime_error("Ends in a blank ")), "Ends in a blank "},
      {std::make_exception_ptr(std::runtime_error("")), ""},
      {nested(), "Connection refused."},
  };
  auto window = make_window();
  window->create_form();
  window->show();
  // The same window serves all cases, so each round also shows that a failed run leaves it able to
  // start another.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.shown);
    boxes_.clear();
    statuses_.clear();
    service_->phase1_error = c.error;
    click_run(*window);
    EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Error, c.shown}}));
    // The error comes out of the first call, so no result status follows the announcement.
    EXPECT_EQ(statuses_, std::vector<std::string>{"Enviando Solicitação"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->form().running());
  }
}

// A password the service echoes is masked in the boxes, or the service's text
// withheld when the password is short; the status texts stay as they are.
TEST_F(WindowTest, APasswordTheServiceEchoesIsMaskedInTheBoxesAlone) {
  const std::string withheld(kWithheld);
  // The password typed into the seller's field, followed by the box text expected for a refusal
  // and the one expected for an exception that echo it.
  struct Case {
    std::string password;
    std::string refusal;
    std::string fault;
  };
  // Masking a password as short as "c" would also hit the c in "recusada", so the whole service
  // text is withheld. The longer one is replaced where it stands, and the words around it remain.
  const Case cases[] = {
      {"c", withheld + " - ", withheld + "."},
      {"S3nh@&<1", "Senha ******** recusada - ", "Falha: ********."},
  };
  auto window = make_window();
  window->create_form();
  window->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    window->set_text(Control::EdtSenhaVendedor, c.password);
    boxes_.clear();
    statuses_.clear();
    service_->phase1_refusal = "Senha " + c.password + " recusada";
    click_run(*window);
    EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Message, c.refusal}}));
    // These are the same statuses as for a refusal without a password in it.
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"Enviando Solicitação", "Solicitação Reprovada"}));

    boxes_.clear();
    statuses_.clear();
    // The refusal is still set from above, but the service checks for an error first, so this
    // second run ends in the exception.
    service_->phase1_error =
        std::make_exception_ptr(ERemotableException(MixedText::outside("Falha: " + c.password)));
    click_run(*window);
    EXPECT_EQ(boxes_, (std::vector<Box>{{BoxKind::Error, c.fault}}));
    EXPECT_EQ(statuses_, std::vector<std::string>{"Enviando Solicitação"});
    // Without this reset the next round's first run would throw instead of reaching its refusal.
    service_->phase1_error = nullptr;
  }
}

TEST_F(WindowTest, AFileThatCannotBeWrittenStopsTheRunWithItsName) {
  // The folder "missing" is never created, so the file cannot be opened for writing. The path has
  // to change before make_window, which passes deps_ to the window.
  deps_.ini_path = folder_.filePath(QStringLiteral("missing/Quenlar.ini")).toStdString();
  auto window = make_window();
  window->create_form();
  click_run(*window);
  // This is the only box: create_form says nothing about a file that is not there.
  EXPECT_EQ(boxes_,
            (std::vector<Box>{{BoxKind::Error, "Unable to write to " + deps_.ini_path + "."}}));
  // Writing the file comes before the first status and the first call, so a failure there leaves
  // the service untouched.
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(service_->calls.empty());
}

// The boxes as the program shows them, closed by a timer standing in for the operator.
TEST(WindowBoxes, ModalWithOneOkButtonTheTitleAndPlainText) {
  ensure_application();
  // Empty dependencies are enough, as the test neither calls create_form nor starts a run. The
  // present hook is left unset too, so the window shows its real boxes.
  FormDeps deps;
  WindowHooks hooks;
  hooks.title = QStringLiteral("Quenlar");
  QuenlarWindow window(deps, hooks);
  window.show();

  // What the timer saw of a box. The defaults for buttons, modal and format differ from the values
  // expected below, so a box that was never inspected fails the test.
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool modal = false;
    Qt::TextFormat format = Qt::AutoText;
  };
  // Must be called before the box is shown, because showing it blocks until it is closed. The zero
  // timer then fires in the box's own event loop, when the box is the active modal widget.
  auto close_box_soon = [](Seen& seen) {
    QTimer::singleShot(0, [&seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Everything is copied before the click, which ends the box.
      seen = {box->windowTitle(), box->text(),
              box->icon(),        static_cast<int>(box->buttons().size()),
              box->isModal(),     box->textFormat()};
      box->button(QMessageBox::Ok)->click();
    });
  };

  Seen message;
  close_box_soon(message);
  // The tags have to come out literally. Automatic format detection could take such a text for
  // rich text and turn the tags into bold type.
  window.show_message("Teste realizado com <b>sucesso</b>!!!");
  EXPECT_EQ(message.title, "Quenlar");
  EXPECT_EQ(message.text, "Teste realizado com <b>sucesso</b>!!!");
  EXPECT_EQ(message.icon, QMessageBox::NoIcon);
  EXPECT_EQ(message.buttons, 1);
  EXPECT_TRUE(message.modal);
  EXPECT_EQ(message.format, Qt::PlainText);

  Seen error;
  close_box_soon(error);
  window.show_error("Unable to write to /x/Quenlar.ini.");
  EXPECT_EQ(error.title, "Quenlar");
  EXPECT_EQ(error.text, "Unable to write to /x/Quenlar.ini.");
  // The critical icon is what sets an error box apart from a message box, which has none.
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.buttons, 1);
  EXPECT_TRUE(error.modal);
}

}  // namespace
}  // namespace quenlar
