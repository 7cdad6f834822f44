/*
 * Decides the reply to a request and, where the rules allow it, creates an authorisation or moves
 * it forward. Homologation::handle takes the lock and picks the operation by name; a grant passes
 * a table of refusal rules and is saved at once, while confirmation, receipt and reversal load one
 * authorisation through find, change it in place and leave the saving to handle. A search reads
 * the stored documents without changing them. Money is held as whole cents and becomes reais in
 * doubles only when a reply is built. Receipt needs an earlier confirmation, and a full reversal
 * closes an authorisation to all three changes.
 */
#include "sim/homologation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>

#include "station/dna_form.h"

namespace quenlar::sim {

namespace {

// CPFs are compared as exact text, so a request must send the bare digits; a CPF with dots or a
// dash is not found.
constexpr std::array<TestPatient, 5> kPatients{{
    {"55555555393", "PACIENTE DE TESTE UM"},
    {"77777777343", "PACIENTE DE TESTE DOIS"},
    {"88888888292", "PACIENTE DE TESTE TRES"},
    {"88888888705", "PACIENTE DE TESTE QUATRO"},
    {"99999999484", "PACIENTE DE TESTE CINCO"},
}};

// The last figure is cents per unit, so 25 stands for R$ 0.25. It is the ceiling of the
// government's part in grant_solicitacao, not a limit on the sale price.
constexpr std::array<TestMedicine, 5> kMedicines{{
    {"7899095201484", "GLICEFOR 850 MG COM CT 03 BL X 10", 25},
    {"7899095201781", "GLICAMIN 5 MG COM CT 02 BL X 15", 30},
    {"7898331960390", "LABOPRIL 25MG COMP CX 3 BL X 10", 20},
    {"7896523206486", "METFORMED 500 MG CT 2 BL X 15", 33},
    {"7899095200067", "CAPOX 25 MG COMP. CT 02 BL X 15", 110},
}};

// Compared as exact text, so a lower-case "sp" is refused.
constexpr std::array<std::string_view, 27> kUfs{
    "AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
    "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

// The two limits also bound the sums: 9999 units at 10,000,000 cents come to about 10^11 cents,
// which std::int64_t holds with ease and a double represents exactly.
constexpr std::int64_t kMaxQuantity = 9999;
constexpr std::int64_t kMaxPriceCents = 10'000'000;

// The text of a requested medicine when the refusal gives no text of its own for it, as with wrong
// credentials or an invalid UF.
constexpr std::string_view kNotAuthorized = "Medicamento não autorizado";

// Empty text does not pass, so the rules built on this need no separate check for an empty field.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A whole quantity from 1 to kMaxQuantity.
std::optional<std::int64_t> whole_quantity(double value) {
  // The finite and range tests come before the conversion, because converting a double that the
  // integer type cannot hold is undefined behaviour. For example 30 passes, while 0, 2.5, 10000
  // and NaN give none.
  if (!std::isfinite(value) || value < 1 || value > kMaxQuantity || value != std::floor(value)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// A positive amount in whole cents.
std::optional<std::int64_t> cents_of(double value) {
  // The limit is compared in cents, so the highest price accepted is R$ 100,000.00.
  if (!std::isfinite(value) || value <= 0 || value * 100 > kMaxPriceCents) return std::nullopt;
  const double cents = std::round(value * 100);
  // A decimal price is seldom exact in binary, so a small distance from the whole cent is allowed:
  // 0.29 * 100 falls just short of 29 and is taken as 29. A price of 0.255 gives 25.5, half a cent
  // away from 26, and is refused.
  if (std::fabs(value * 100 - cents) > 1e-6) return std::nullopt;
  return static_cast<std::int64_t>(cents);
}

// The one place where cents become reais. Totals are multiplied out in cents before they come
// here, so no rounding error builds up over the units.
double money(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// Whether a value sent back equals a granted amount of cents, to the ten-thousandth.
bool same_amount(double sent, std::int64_t cents) {
  // Both sides are brought to ten-thousandths of a real: 7.5 sent against 750 cents compares 75000
  // with 75000, while 7.501 gives 75010 and differs. The 1e12 bound keeps the product within the
  // range of std::llround, whose result is unspecified beyond it.
  return std::isfinite(sent) && std::fabs(sent) < 1e12 && std::llround(sent * 10000) == cents * 100;
}

// Splits the system clock into a calendar day and the time since its midnight. No time zone is
// applied, so the result is in UTC, as the closing Z says.
std::string now_text() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  // The text takes 24 characters for a four-digit year, and snprintf would cut anything longer
  // than the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

// DDMMYYYY of the date part of an xsd:dateTime with a four-digit year.
std::string date_digits(std::string_view date_time) {
  // The length is tested before the index and the cuts, which then stay within the text. A signed
  // or five-digit year has no dash at position 4 and gives empty text; "2031-04-09T00:00:00" gives
  // "09042031".
  if (date_time.size() < 10 || date_time[4] != '-') return {};
  return std::string(date_time.substr(8, 2)) + std::string(date_time.substr(5, 2)) +
         std::string(date_time.substr(0, 4));
}

// The pointer leads into the constant table and stays valid for the whole run; null means that the
// CPF is unknown.
const TestPatient* find_patient(std::string_view cpf) {
  for (const TestPatient& p : kPatients) {
    if (p.cpf == cpf) return &p;
  }
  return nullptr;
}

const TestMedicine* find_medicine(std::string_view barcode) {
  for (const TestMedicine& m : kMedicines) {
    if (m.barcode == barcode) return &m;
  }
  return nullptr;
}

// Echo of a requested medicine, for the reply of a refused request.
Dto requested_medicine(const Dto& asked, std::string text) {
  // The figures go back as the client sent them, even when they are the reason for the refusal.
  Dto out("MedicamentoDTO");
  out.set_text("coCodigoBarra", asked.text("coCodigoBarra"))
      .set_text("inAutorizacaoMedicamento", std::move(text))
      .set_number("qtPrescrita", asked.number("qtPrescrita"))
      .set_number("qtSolicitada", asked.number("qtSolicitada"))
      .set_number("vlPrecoVenda", asked.number("vlPrecoVenda"));
  return out;
}

// A refused pre-authorisation: every requested medicine, or a stand-in when
// there is none, carries a text, so that the client always finds a first one.
Dto refuse_solicitacao(const Dto& request, std::string_view code, std::string message,
                       const std::function<std::string(const Dto&)>& medicine_text = {}) {
  std::vector<Dto> medicines;
  for (const Dto& asked : request.array("arrMedicamentoDTO")) {
    // An empty std::function tests as false, so a caller that passes no medicine_text gets the
    // general text on every medicine.
    medicines.push_back(requested_medicine(
        asked, medicine_text ? medicine_text(asked) : std::string(kNotAuthorized)));
  }
  if (medicines.empty()) {
    medicines.push_back(
        Dto("MedicamentoDTO").set_text("inAutorizacaoMedicamento", "Nenhum medicamento informado"));
  }
  // This reply carries neither nuAutorizacao nor noPessoa, which only a grant sets.
  Dto reply("AutorizacaoDTO");
  reply.set_array("arrMedicamentoDTO", std::move(medicines))
      .set_text("coSolicitacaoFarmacia", request.text("coSolicitacaoFarmacia"))
      .set_text("descMensagemErro", std::move(message))
      .set_text("inAutorizacaoSolicitacao", std::string(code));
  return reply;
}

// Why a requested medicine cannot be granted, or none.
std::optional<std::string> medicine_problem(const Dto& asked) {
  // The barcode is looked at first, then the quantity, then the price, and the first problem found
  // is the one reported. medicine_refused relies on this same function both to detect a problem
  // and to word it, so the two cannot disagree.
  const std::string barcode = asked.text("coCodigoBarra");
  if (!find_medicine(barcode)) return "Código de barras " + barcode + " não cadastrado";
  if (!whole_quantity(asked.number("qtSolicitada"))) {
    return "Quantidade solicitada deve ser inteira, de 1 a " + std::to_string(kMaxQuantity);
  }
  if (!cents_of(asked.number("vlPrecoVenda"))) {
    return "Preço de venda deve ser positivo, em reais e centavos";
  }
  return std::nullopt;
}

}  // namespace

// The spans view constant tables of static lifetime, so a caller may keep them.
std::span<const TestPatient> test_patients() { return kPatients; }
std::span<const TestMedicine> test_medicines() { return kMedicines; }

// Numbering starts from the higher of the stored number and the clock in seconds times 1000. With
// a clock at 5,000 seconds and a stored number of 0, the first number given is 5000001; with
// 6,000,000 stored it is 6000001. A clock set back therefore cannot bring the numbering below what
// the store remembers.
Homologation::Homologation(Credentials credentials, KitStore& store)
    : credentials_(std::move(credentials)),
      store_(store),
      last_number_(
          std::max(store.last_number(), static_cast<std::int64_t>(std::time(nullptr)) * 1000)) {}

Dto Homologation::handle(const SoapRequest& request) {
  // One call at a time: of calls that race on one authorisation, the first
  // changes it and the others see the change.
  std::lock_guard lock(mutex_);
  // A call that ended in an exception skips the reset at the end and may leave a half-changed
  // authorisation here. Without this line, find could hand that copy to the next call instead of
  // loading the stored one.
  current_.reset();
  const auto verdict = [&] {
    // The request must carry an operation, since the pointer is followed without a test. In each
    // case in0 is the request proper and in1 the user's credentials; a name that matches none of
    // the four is treated as a search.
    const std::string_view op = request.operation->name;
    if (op == "executarSolicitacao") return executar_solicitacao(request.in0, request.in1);
    if (op == "confirmarAutorizacao") return confirmar_autorizacao(request.in0, request.in1);
    if (op == "confirmarRecebimento") return confirmar_recebimento(request.in0, request.in1);
    if (op == "executarEstorno") return executar_estorno(request.in0, request.in1);
    return pesquisar_autorizacoes(request.in0, request.in1);
  };
  Dto reply = verdict();
  // Only find fills current_, so this step concerns confirmation, receipt and reversal. Comparing
  // the documents avoids a write when the call changed nothing, as with a refusal or a repeated
  // confirmation. The reply is returned after the save, so a save that throws leaves the client
  // without a success that was not kept.
  if (current_) {
    std::string document = to_document(*current_);
    if (document != current_document_) {
      store_.save_authorization({current_->number, current_->cnpj, std::move(document)});
    }
    current_.reset();
  }
  return reply;
}

// The pharmacy's pair is tested before the seller's, so when both are wrong the pharmacy's message
// is given. Each message covers login and password together. The CNPJ is left to the operations,
// which do not all compare it with the same value.
std::optional<std::string> Homologation::credentials_error(const Dto& user) const {
  if (user.text("usuarioFarmacia") != credentials_.login_farmacia ||
      user.text("senhaFarmacia") != credentials_.senha_farmacia) {
    return "Usuário ou senha da farmácia inválidos";
  }
  if (user.text("usuarioVendedor") != credentials_.cpf_vendedor ||
      user.text("senhaVendedor") != credentials_.senha_vendedor) {
    return "Usuário ou senha do vendedor inválidos";
  }
  return std::nullopt;
}

// The pointer leads into current_ and is good only until handle resets it, so no caller may keep
// it past the call. What is changed through it gets saved by handle. Null means that the store has
// no such number.
Authorization* Homologation::find(const std::string& number) {
  if (current_ && current_->number == number) return &*current_;
  const auto stored = store_.authorization(number);
  if (!stored) return nullptr;
  // The document is parsed before current_ is assigned, so a document that raises StoreError
  // leaves current_ empty. The text as loaded is kept beside it as the base of the comparison in
  // handle.
  current_ = from_document(stored->document);
  current_document_ = stored->document;
  return &*current_;
}

// Writes straight to the store and leaves current_ alone, so handle does not save a new
// authorisation a second time.
void Homologation::keep(Authorization authorization) {
  store_.save_authorization({authorization.number, authorization.cnpj, to_document(authorization)});
}

// The store learns the number before anyone can use it, so a restart goes on above it even if the
// rest of the call fails. Authorisations and reversals share the one sequence, hence authorisation
// numbers need not be consecutive.
std::string Homologation::next_number() {
  store_.set_last_number(++last_number_);
  return std::to_string(last_number_);
}

namespace {

// The two subsidised amounts are totals of the line, while vlPrecoVenda is the price of one unit.
// For 30 units at 40 cents with a government part of 25, they are 7.50, 4.50 and 0.40. The
// quantity is the one granted, with no deduction for returns.
Dto granted_medicine_dto(const std::string& barcode, const std::string& description,
                         std::int64_t quantity, std::int64_t price_cents,
                         std::int64_t government_cents) {
  Dto out("MedicamentoDTO");
  out.set_text("coCodigoBarra", barcode)
      .set_text("dsUnidApresentacao", description)
      .set_number("qtAutorizada", static_cast<double>(quantity))
      .set_number("vlPrecoSubsidiadoMS", money(government_cents * quantity))
      .set_number("vlPrecoSubsidiadoPaciente", money((price_cents - government_cents) * quantity))
      .set_number("vlPrecoVenda", money(price_cents));
  return out;
}

}  // namespace

namespace {

// What the refusal rules of a pre-authorisation read.
struct SolicitacaoCheck {
  // A reference and a view, not copies: a check must not outlive the request or the credentials it
  // was made from. It lives only while executar_solicitacao runs.
  const Dto& request;
  // Worked out beforehand by the class, because the rules are free functions and cannot reach the
  // accepted credentials.
  std::optional<std::string> credentials_error;
  std::string_view cnpj;  // the configured one
};

// A refused pre-authorisation: its code, its message and, when the refusal
// concerns the medicines, the text each requested medicine gets.
struct Refusal {
  // A view, so it must point at text that outlives the refusal; the rules use string literals.
  std::string_view code;
  std::string message;
  std::function<std::string(const Dto&)> medicine_text = {};
};

using Verdict = std::optional<Refusal>;

// As in all the rules here, an empty Verdict means that the request passes and the next rule is
// tried.
Verdict wrong_credentials(const SolicitacaoCheck& c) {
  if (!c.credentials_error) return std::nullopt;
  return Refusal{"02S", *c.credentials_error};
}

Verdict foreign_cnpj(const SolicitacaoCheck& c) {
  if (c.request.text("nuCnpj") == c.cnpj) return std::nullopt;
  return Refusal{"03S", "CNPJ não corresponde ao usuário da farmácia"};
}

Verdict unknown_patient(const SolicitacaoCheck& c) {
  if (find_patient(c.request.text("nuCpf"))) return std::nullopt;
  return Refusal{"04S", "CPF do paciente não consta da base de homologação"};
}

Verdict no_medicine(const SolicitacaoCheck& c) {
  // An empty list has to be stopped here, because medicine_refused finds nothing wrong with one
  // and would let it pass.
  if (!c.request.array("arrMedicamentoDTO").empty()) return std::nullopt;
  return Refusal{"07S", "Nenhum medicamento informado na solicitação"};
}

// The first medicine that cannot be granted, in request order: an unknown one,
// one with a wrong quantity or price, or one asked for twice.
Verdict medicine_refused(const SolicitacaoCheck& c) {
  const std::vector<Dto>& asked = c.request.array("arrMedicamentoDTO");
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // A problem with the line itself is reported before a repetition. An unknown barcode gives
    // 05S, a wrong quantity or price 07S. The function handed over is run again on every requested
    // medicine, so each faulty one gets its own reason and the others get the general text.
    if (medicine_problem(asked[i])) {
      const bool unknown = !find_medicine(asked[i].text("coCodigoBarra"));
      return Refusal{
          unknown ? "05S" : "07S",
          unknown ? "Medicamento não consta do programa Farmácia Popular"
                  : "Dados do medicamento inválidos",
          [](const Dto& m) { return medicine_problem(m).value_or(std::string(kNotAuthorized)); }};
    }
    // Looking back over the earlier lines is enough to find every pair: in A, B, A the third line
    // meets the first. Keeping barcodes unique within an authorisation lets executar_estorno find
    // a medicine by barcode alone.
    for (std::size_t j = 0; j < i; ++j) {
      if (asked[j].text("coCodigoBarra") == asked[i].text("coCodigoBarra")) {
        return Refusal{"07S", "Medicamento repetido na solicitação"};
      }
    }
  }
  return std::nullopt;
}

Verdict invalid_request_number(const SolicitacaoCheck& c) {
  if (all_digits(c.request.text("coSolicitacaoFarmacia"))) return std::nullopt;
  return Refusal{"07S", "Número da solicitação da farmácia inválido"};
}

Verdict invalid_crm(const SolicitacaoCheck& c) {
  if (all_digits(c.request.text("nuCrm"))) return std::nullopt;
  return Refusal{"07S", "CRM do prescritor inválido"};
}

Verdict invalid_uf(const SolicitacaoCheck& c) {
  if (std::find(kUfs.begin(), kUfs.end(), c.request.text("sgUfCrm")) != kUfs.end()) {
    return std::nullopt;
  }
  return Refusal{"07S", "UF do CRM do prescritor inválida"};
}

Verdict no_prescription_date(const SolicitacaoCheck& c) {
  // Must stay ahead of dna_mismatch in the table, which reads the date without testing that there
  // is one.
  if (c.request.date_time("dtEmissaoReceita")) return std::nullopt;
  return Refusal{"07S", "Data de emissão da receita não informada"};
}

Verdict no_dna(const SolicitacaoCheck& c) {
  if (!c.request.text("dnaEstacao").empty()) return std::nullopt;
  return Refusal{"06S", "DNA da estação não informado"};
}

// The station tool's form for the request's CPF, CNPJ, CRM, UF and prescription date.
Verdict dna_mismatch(const SolicitacaoCheck& c) {
  const Dto& r = c.request;
  // The date is dereferenced on the strength of no_prescription_date having passed. date_digits
  // turns it into DDMMYYYY for the comparison.
  if (dna::matches(r.text("dnaEstacao"), r.text("nuCpf"), r.text("nuCnpj"), r.text("nuCrm"),
                   r.text("sgUfCrm"), date_digits(*r.date_time("dtEmissaoReceita")))) {
    return std::nullopt;
  }
  return Refusal{"06S", "DNA da estação inválido ou não corresponde à solicitação"};
}

// The refusal rules of a pre-authorisation, tried in this order; the first
// that refuses gives the reply. A request that passes them all is granted.
constexpr std::array kSolicitacaoRules{
    &wrong_credentials,    &foreign_cnpj,
    &unknown_patient,      &no_medicine,
    &medicine_refused,     &invalid_request_number,
    &invalid_crm,          &invalid_uf,
    &no_prescription_date, &no_dna,
    &dna_mismatch,
};

}  // namespace

Dto Homologation::executar_solicitacao(const Dto& request, const Dto& user) {
  // The credentials are compared even though other rules may refuse too; the order of the table
  // alone decides which refusal is reported.
  const SolicitacaoCheck check{request, credentials_error(user), credentials_.cnpj};
  for (const auto rule : kSolicitacaoRules) {
    if (Verdict refusal = rule(check)) {
      return refuse_solicitacao(request, refusal->code, std::move(refusal->message),
                                refusal->medicine_text);
    }
  }
  return grant_solicitacao(request);
}

// The patient, barcode, quantity and price are dereferenced here without tests, because the rules
// in kSolicitacaoRules have already proved them. Loosening one of those rules means adding a check
// here. The number is drawn only at this point, so a refused request uses none up.
Dto Homologation::grant_solicitacao(const Dto& request) {
  Authorization auth;
  auth.number = next_number();
  auth.cnpj = request.text("nuCnpj");
  auth.request_number = request.text("coSolicitacaoFarmacia");
  auth.cpf = request.text("nuCpf");
  auth.patient = find_patient(auth.cpf)->name;
  auth.crm = request.text("nuCrm");
  auth.uf = request.text("sgUfCrm");
  auth.requested_at = now_text();
  std::vector<Dto> granted;
  for (const Dto& m : request.array("arrMedicamentoDTO")) {
    const TestMedicine& known = *find_medicine(m.text("coCodigoBarra"));
    GrantedMedicine g;
    g.barcode = known.barcode;
    g.description = known.description;
    g.quantity = *whole_quantity(m.number("qtSolicitada"));
    g.price_cents = *cents_of(m.number("vlPrecoVenda"));
    // The government pays up to the reference price and never more than the sale price, so the
    // patient's part cannot be negative. With a reference of 110 cents, a price of 150 splits into
    // 110 and 40, and a price of 90 into 90 and 0.
    g.government_cents = std::min(g.price_cents, known.reference_cents);
    g.prescribed = m.number("qtPrescrita");
    granted.push_back(granted_medicine_dto(g.barcode, g.description, g.quantity, g.price_cents,
                                           g.government_cents)
                          .set_text("inAutorizacaoMedicamento", "Medicamento autorizado")
                          .set_number("qtPrescrita", g.prescribed)
                          .set_number("qtSolicitada", m.number("qtSolicitada")));
    // Moved only after the reply's medicine was built from it.
    auth.medicines.push_back(std::move(g));
  }
  Dto reply("AutorizacaoDTO");
  reply.set_array("arrMedicamentoDTO", std::move(granted))
      .set_text("coSolicitacaoFarmacia", auth.request_number)
      .set_text("inAutorizacaoSolicitacao", "00S")
      .set_text("noPessoa", auth.patient)
      .set_text("nuAutorizacao", auth.number);
  // Comes after the reply is filled, because the move empties auth. If the store throws, the grant
  // is not announced.
  keep(std::move(auth));
  return reply;
}

Dto Homologation::confirmar_autorizacao(const Dto& request, const Dto& user) {
  // The echoed fields are set before any rule is tried, so that a refusal carries them as well.
  Dto reply("ConfirmacaoAutorizacaoDTO");
  reply.set_text("coSolicitacaoFarmacia", request.text("coSolicitacaoFarmacia"))
      .set_text("nuAutorizacao", request.text("nuAutorizacao"))
      .set_text("nuCupomFiscal", request.text("nuCupomFiscal"));
  const auto refuse = [&](std::string_view code, std::string message) {
    return reply.set_text("inAutorizacaoSolicitacao", std::string(code))
        .set_text("descMensagemErro", std::move(message))
        .set_text("statusConfirmacao", "NAO CONFIRMADA");
  };
  if (auto error = credentials_error(user)) return refuse("02A", *error);
  Authorization* auth = find(request.text("nuAutorizacao"));
  if (!auth) return refuse("03A", "Autorização não encontrada");
  if (request.text("coSolicitacaoFarmacia") != auth->request_number) {
    return refuse("04A", "Número da solicitação não corresponde à autorização");
  }
  // A reversed authorisation is refused before the receipt number is looked at, so even a repeat
  // of its original confirmation gets 05A.
  if (auth->reversed) return refuse("05A", "Autorização estornada");
  const std::string cupom = request.text("nuCupomFiscal");
  if (!all_digits(cupom)) return refuse("07A", "Número do cupom fiscal inválido");
  // Only a different receipt number is refused here. The same one goes on and gets the full
  // confirmation again, marked 42A, so a client that lost the first reply can simply repeat the
  // call.
  if (auth->confirmed_at && auth->cupom != cupom) {
    return refuse("06A", "Autorização já confirmada com outro cupom fiscal");
  }
  std::vector<Dto> medicines;
  for (const GrantedMedicine& g : auth->medicines) {
    medicines.push_back(granted_medicine_dto(g.barcode, g.description, g.quantity, g.price_cents,
                                             g.government_cents));
  }
  reply.set_array("arrMedicamentoDTO", std::move(medicines))
      .set_text("noPessoa", auth->patient)
      .set_text("statusConfirmacao", "CONFIRMADA");
  // The time of the first confirmation is kept, and with nothing changed handle writes nothing.
  if (auth->confirmed_at) {
    return reply.set_text("inAutorizacaoSolicitacao", "42A")
        .set_text("descMensagemErro", "Autorização já confirmada");
  }
  auth->confirmed_at = now_text();
  auth->cupom = cupom;
  return reply.set_text("inAutorizacaoSolicitacao", "00A");
}

Dto Homologation::confirmar_recebimento(const Dto& request, const Dto& user) {
  Dto reply("ConfirmacaoRecebimentoDTO");
  reply.set_text("nuAutorizacao", request.text("nuAutorizacao"));
  const auto refuse = [&](std::string_view code, std::string message) {
    return reply.set_text("codigoRetorno", std::string(code))
        .set_text("mensagemRetorno", std::move(message))
        .set_text("statusRecebimento", "NAO RECEBIDO");
  };
  if (auto error = credentials_error(user)) return refuse("02R", *error);
  Authorization* auth = find(request.text("nuAutorizacao"));
  if (!auth) return refuse("03R", "Autorização não encontrada");
  if (auth->reversed) return refuse("08R", "Autorização estornada");
  // Must precede the comparison of the receipt number, since cupom is filled only by the
  // confirmation.
  if (!auth->confirmed_at) return refuse("04R", "Autorização ainda não confirmada");
  if (request.text("nuCupomFiscal") != auth->cupom) {
    return refuse("06R", "Cupom fiscal difere do informado na confirmação da autorização");
  }
  // Tested before the medicines, so a repeated receipt gets 07R whatever lines it brings.
  if (auth->received_at) return refuse("07R", "Recebimento já confirmado");
  const std::vector<Dto>& sent = request.array("arrMedicamentoDTO");
  // Equal sizes make the shared index below valid. The medicines are matched by position, so the
  // same ones in another order are refused.
  if (sent.size() != auth->medicines.size()) {
    return refuse("09R", "Os medicamentos não correspondem aos da autorização");
  }
  std::vector<Dto> medicines;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const GrantedMedicine& g = auth->medicines[i];
    if (sent[i].text("coCodigoBarra") != g.barcode) {
      return refuse("09R", "Medicamento " + sent[i].text("coCodigoBarra") +
                               " não corresponde ao da autorização");
    }
    const double quantity = sent[i].number("qtAutorizada");
    // An exact comparison is sound because a double holds every whole number up to 9999. It is
    // made with the quantity granted, which an earlier partial return does not lower.
    if (!std::isfinite(quantity) || quantity != static_cast<double>(g.quantity)) {
      return refuse(
          "05R", "Quantidade recebida difere da autorizada (" + std::to_string(g.quantity) + ")");
    }
    // The same line totals that granted_medicine_dto sent out, but kept in cents: 30 units at 40
    // cents with a government part of 25 give 750 and 450. A client that returns the amounts it
    // was given passes.
    const std::int64_t government = g.government_cents * g.quantity;
    const std::int64_t patient = (g.price_cents - g.government_cents) * g.quantity;
    if (!same_amount(sent[i].number("vlPrecoSubsidiadoMS"), government)) {
      return refuse("05R", "Valor subsidiado pelo Ministério difere do autorizado");
    }
    if (!same_amount(sent[i].number("vlPrecoSubsidiadoPaciente"), patient)) {
      return refuse("05R", "Valor a cargo do paciente difere do autorizado");
    }
    medicines.push_back(granted_medicine_dto(g.barcode, g.description, g.quantity, g.price_cents,
                                             g.government_cents)
                            .set_text("statusTransacao", "RECEBIDO"));
  }
  // The first change to the authorisation, after every line has been checked, so a refusal halfway
  // through the list leaves it as it was.
  auth->received_at = now_text();
  return reply.set_array("arrMedicamentoDTO", std::move(medicines))
      .set_text("codigoRetorno", "00R")
      .set_text("cupomVinculado", auth->cupom)
      .set_text("mensagemRetorno", "Recebimento confirmado")
      .set_text("statusRecebimento", "RECEBIDO");
}

Dto Homologation::executar_estorno(const Dto& request, const Dto& user) {
  Dto reply("ConfirmacaoEstornoDTO");
  const auto refuse = [&](std::string_view code, std::string message) {
    return reply.set_text("inSituacaoEstorno", std::string(code))
        .set_text("descMensagemErro", std::move(message));
  };
  if (auto error = credentials_error(user)) return refuse("02E", *error);
  Authorization* auth = find(request.text("nuAutorizacao"));
  if (!auth) return refuse("03E", "Autorização não encontrada");
  // Compared with the CNPJ stored in the authorisation, not with the configured one. Neither
  // confirmation nor receipt is required for a reversal.
  if (request.text("nuCnpj") != auth->cnpj) {
    return refuse("05E", "CNPJ não corresponde ao da autorização");
  }
  if (auth->reversed) return refuse("04E", "Autorização já estornada");
  const std::vector<Dto>& sent = request.array("arrMedicamentoDTO");
  if (sent.empty()) return refuse("06E", "Nenhum medicamento informado no estorno");
  // Check every line before changing anything.
  std::vector<std::pair<GrantedMedicine*, std::int64_t>> returns;
  // A refusal may come at any line, so this loop only collects. The pointers kept in returns stay
  // valid because the authorisation's list is not resized.
  for (const Dto& m : sent) {
    GrantedMedicine* g = nullptr;
    for (GrantedMedicine& candidate : auth->medicines) {
      if (candidate.barcode == m.text("coCodigoBarra")) g = &candidate;
    }
    if (!g) {
      return refuse("06E", "Medicamento " + m.text("coCodigoBarra") + " não consta da autorização");
    }
    const auto quantity = whole_quantity(m.number("qtDevolvida"));
    // Counts earlier reversals and also the lines of this request already accepted for the same
    // medicine. With 30 granted and 10 returned before, lines of 15 and 10 are refused at the
    // second: 25 are taken, 5 are left.
    std::int64_t already = g->returned;
    for (const auto& [other, q] : returns) {
      if (other == g) already += q;
    }
    if (!quantity || *quantity > g->quantity - already) {
      return refuse("06E", "Quantidade devolvida inválida para o medicamento " + g->barcode);
    }
    returns.emplace_back(g, *quantity);
  }
  std::vector<Dto> medicines;
  for (const auto& [g, quantity] : returns) {
    // The count grows line by line, so two lines for one medicine each report the state after
    // themselves. The amounts are for the units left: 30 units at 40 cents with a government part
    // of 25, less 10 returned, leave 3.00 for the patient, 5.00 for the government and 8.00 in
    // total.
    g->returned += quantity;
    const std::int64_t left = g->quantity - g->returned;
    medicines.push_back(
        Dto("MedicamentoDTO")
            .set_text("coCodigoBarra", g->barcode)
            .set_text("dsUnidApresentacao", g->description)
            .set_text("inAutorizacaoEstorno", "Estornado")
            .set_number("qtAutorizada", static_cast<double>(g->quantity))
            .set_number("qtDevolvida", static_cast<double>(quantity))
            .set_number("qtEstornada", static_cast<double>(g->returned))
            .set_number("vlPrecoSubsidiadoPacientePosEstorno",
                        money((g->price_cents - g->government_cents) * left))
            .set_number("vlPrecoVenda", money(g->price_cents))
            .set_number("vlrSubsidiadoMSPosEstorno", money(g->government_cents * left))
            .set_number("vlrTotalVendaPosEstorno", money(g->price_cents * left)));
  }
  bool all_returned = true;
  // Looks at all the medicines of the authorisation, not just those in this request. Returning one
  // of two in full is still partial, 01E, and further reversals stay possible; the last
  // outstanding unit brings 00E.
  for (const GrantedMedicine& g : auth->medicines) all_returned &= g.returned == g.quantity;
  auth->reversed = all_returned;
  // The reversal number goes only into the reply; the authorisation has no field for it. If
  // drawing it throws, handle never reaches the save and the returns counted above are not stored.
  return reply.set_array("arrMedicamentoDTO", std::move(medicines))
      .set_text("inSituacaoEstorno", all_returned ? "00E" : "01E")
      .set_text("nuEstorno", next_number());
}

Dto Homologation::pesquisar_autorizacoes(const Dto& request, const Dto& user) {
  // numeroPagina counts from 1; none or less is the first page.
  const std::int32_t page = std::max(request.integer("numeroPagina"), std::int32_t{1});
  Dto reply("RetornoPesquisaDTO");
  // The dates and the status are echoed in the reply; the listing itself is selected by CNPJ and
  // page.
  reply.set_date_time("dataFim", request.date_time("dataFim"))
      .set_date_time("dataInicio", request.date_time("dataInicio"))
      .set_text("nuCnpj", request.text("nuCnpj"))
      .set_text("nuCnpjMatriz", request.text("nuCnpjMatriz"))
      .set_text("statusTransacao", request.text("statusTransacao"))
      .set_integer("numeroPagina", page);
  const auto refuse = [&](std::string_view code, std::string message) {
    return reply.set_text("codigoRetorno", std::string(code))
        .set_text("mensagemRetorno", std::move(message));
  };
  if (auto error = credentials_error(user)) return refuse("02P", *error);
  if (request.text("nuCnpj") != credentials_.cnpj) {
    return refuse("03P", "CNPJ não corresponde ao usuário da farmácia");
  }
  // The page is widened before the multiplication, which a large page number would overflow in 32
  // bits. Page 3 skips 200 authorisations.
  const AuthorizationPage found = store_.authorizations_of(
      request.text("nuCnpj"), static_cast<std::uint64_t>(page - 1) * kSearchPageSize,
      kSearchPageSize);
  std::vector<Dto> items;
  for (const StoredAuthorization& stored : found.items) {
    // A local copy, not current_, so that handle has nothing to save after a search.
    const Authorization auth = from_document(stored.document);
    // The furthest state wins, so the order of these tests matters: a received authorisation has a
    // confirmation time too. A partly returned one keeps its earlier status, because reversed is
    // set only when everything is returned.
    const char* status = auth.reversed       ? "ESTORNADA"
                         : auth.received_at  ? "RECEBIDA"
                         : auth.confirmed_at ? "CONFIRMADA"
                                             : "SOLICITADA";
    std::vector<Dto> medicines;
    for (const GrantedMedicine& g : auth.medicines) {
      medicines.push_back(granted_medicine_dto(g.barcode, g.description, g.quantity, g.price_cents,
                                               g.government_cents)
                              .set_number("qtEstornada", static_cast<double>(g.returned))
                              .set_text("statusTransacao", status));
    }
    // dtAutorizacao holds the time of the confirmation; the time of the grant goes into
    // dtSolicitacao.
    items.push_back(Dto("ItemPesquisaDTO")
                        .set_array("arrMedicamentoDTO", std::move(medicines))
                        .set_text("coSolicitacaoFarmacia", auth.request_number)
                        .set_date_time("dtAutorizacao", auth.confirmed_at)
                        .set_date_time("dtRecebimento", auth.received_at)
                        .set_date_time("dtSolicitacao", auth.requested_at)
                        .set_text("nuAutorizacao", auth.number)
                        .set_text("nuCpf", auth.cpf)
                        .set_text("nuCrm", auth.crm)
                        .set_text("nuCupomFiscal", auth.cupom)
                        .set_text("sgUfCrm", auth.uf));
  }
  // The store keeps far fewer authorisations than an xsd:int counts.
  const auto total = static_cast<std::int32_t>(found.total);
  // Counted before the items are moved into the reply.
  const auto on_page = static_cast<std::int32_t>(items.size());
  // Division rounded up: 100 authorisations make 1 page and 101 make 2. An empty result still
  // counts as one page.
  const auto pages = static_cast<std::int32_t>(
      std::max<std::size_t>(1, (found.total + kSearchPageSize - 1) / kSearchPageSize));
  return reply.set_array("arrItemPesquisaDTO", std::move(items))
      .set_text("codigoRetorno", "00P")
      .set_text("mensagemRetorno", "Pesquisa realizada")
      .set_integer("quantidadePaginas", pages)
      .set_integer("totalTransacoes", total)
      .set_integer("totalTransacoesPagina", on_page);
}

std::string rfc3339_now() { return now_text(); }

// Touches neither the store nor the credentials, so it needs no lock and no Homologation object.
// The field names repeat those of the refusals inside the operations; a change to one has to be
// made in the other for the client to see the same form.
Dto refusal_reply(const SoapRequest& request, std::string_view code, std::string message) {
  const Dto& in = request.in0;
  const std::string_view op = request.operation->name;
  if (op == "executarSolicitacao") return refuse_solicitacao(in, code, std::move(message));
  if (op == "confirmarAutorizacao") {
    return Dto("ConfirmacaoAutorizacaoDTO")
        .set_text("coSolicitacaoFarmacia", in.text("coSolicitacaoFarmacia"))
        .set_text("nuAutorizacao", in.text("nuAutorizacao"))
        .set_text("nuCupomFiscal", in.text("nuCupomFiscal"))
        .set_text("inAutorizacaoSolicitacao", std::string(code))
        .set_text("descMensagemErro", std::move(message))
        .set_text("statusConfirmacao", "NAO CONFIRMADA");
  }
  if (op == "confirmarRecebimento") {
    return Dto("ConfirmacaoRecebimentoDTO")
        .set_text("nuAutorizacao", in.text("nuAutorizacao"))
        .set_text("codigoRetorno", std::string(code))
        .set_text("mensagemRetorno", std::move(message))
        .set_text("statusRecebimento", "NAO RECEBIDO");
  }
  if (op == "executarEstorno") {
    return Dto("ConfirmacaoEstornoDTO")
        .set_text("inSituacaoEstorno", std::string(code))
        .set_text("descMensagemErro", std::move(message));
  }
  // As in handle, any remaining operation name is taken as a search. The page is given as 1
  // whatever the request asked for.
  return Dto("RetornoPesquisaDTO")
      .set_date_time("dataFim", in.date_time("dataFim"))
      .set_date_time("dataInicio", in.date_time("dataInicio"))
      .set_text("nuCnpj", in.text("nuCnpj"))
      .set_text("nuCnpjMatriz", in.text("nuCnpjMatriz"))
      .set_text("statusTransacao", in.text("statusTransacao"))
      .set_integer("numeroPagina", 1)
      .set_text("codigoRetorno", std::string(code))
      .set_text("mensagemRetorno", std::move(message));
}

}  // namespace quenlar::sim
