/*
 * Runs the layers of kLayers in order, from the program's own folder up to one call of the
 * service, and returns a judged result for each. One Context passes through them: run_diagnosis
 * fills in the addresses, and the layers leave there the credentials, proxy, host addresses and
 * HTTP reply that later ones read. A failed layer blocks those that depend on it, directly or
 * through another, and these are reported as skipped. One deadline, twice max_time, limits the
 * waits, and a standard exception from a layer becomes a failed result.
 */
#include "diagnosis/diagnosis.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "build_settings.h"
#include "common/ascii.h"
#include "common/secret_mask.h"
#include "console/test_data.h"
#include "diagnosis/curl_probe.h"
#include "diagnosis/description_facts.h"
#include "diagnosis/document_digits.h"
#include "diagnosis/name_lookup.h"
#include "diagnosis/outside_text.h"
#include "diagnosis/proxy_origin.h"
#include "diagnosis/system_facts.h"
#include "service/http_exchange.h"
#include "service/service_description.h"
#include "service/soap_client.h"
#include "service/wsfarmaciapopular.h"
#include "station/program_folder.h"
#include "station/run_tool.h"
#include "station/station_dna.h"
#include "store/saved_fields.h"

namespace quenlar::diagnosis {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The test prescription the station tool is asked about, as a run's first phase asks.
constexpr const char* kCrm = "12349";
constexpr const char* kUfCrm = "MG";
// The service's port and port type, and the operation that changes nothing.
constexpr std::string_view kServiceName = "ServicoSolicitacaoWSService";
constexpr std::string_view kPortName = "ServicoSolicitacaoWS";
// The one return code credentials_layer takes as success; a reply with another code counts as a
// refusal.
constexpr std::string_view kSearchPassed = "00P";
// The most addresses the connection layer tries.
constexpr std::size_t kAddressesTried = 4;

// The bytes are taken as UTF-8. A path built from a plain std::string would be read in the
// system's code page on Windows, and accented folder names could break.
std::filesystem::path path_of(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Lets unique_ptr release the handle on each way out of port_of, the early return included.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The port of an http or https url, the scheme's default when it names none.
std::string port_of(const std::string& url) {
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  char* port = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return {};
  }
  // libcurl allocated this text, so it is copied before curl_free releases it.
  const std::string text = port;
  curl_free(port);
  return text;
}

// url without its query and fragment.
std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// One credential field: the member of the saved fields, its key in the file,
// its label in the window and the option that gives it.
struct CredentialField {
  // Pointers to members let one loop in saved_fields_layer read the option, read the file's value
  // and write the credential from the same row.
  std::string SavedFields::*member;
  std::optional<std::string> DiagnosisSettings::*given;
  const char* label;
};

constexpr std::array<CredentialField, 5> kCredentialFields{{
    {&SavedFields::CNPJ, &DiagnosisSettings::cnpj, "CNPJ Farmácia"},
    {&SavedFields::LoginFarmacia, &DiagnosisSettings::login_farmacia, "Login Farmácia"},
    {&SavedFields::SenhaFarmacia, &DiagnosisSettings::senha_farmacia, "Senha Farmácia"},
    {&SavedFields::LoginVendedor, &DiagnosisSettings::cpf_vendedor, "CPF Vendedor"},
    {&SavedFields::SenhaVendedor, &DiagnosisSettings::senha_vendedor, "Senha Vendedor"},
}};

// In these two fields only the digits count, so a value of nothing but punctuation is treated as
// missing.
bool is_document_field(std::string SavedFields::*member) {
  return member == &SavedFields::CNPJ || member == &SavedFields::LoginVendedor;
}

// What the layers learn and hand on to the layers after them.
struct Context {
  explicit Context(const DiagnosisSettings& given) : settings(given) {}

  // A reference, not a copy: the caller's settings must outlive the Context.
  const DiagnosisSettings& settings;
  Clock::time_point deadline;
  std::string folder;       // of Quenlar.ini and the station tool
  std::string address;      // the address in use
  std::string description;  // the address of the description
  std::string scheme;
  std::string host;
  std::string port;
  SavedFields credentials;           // the options, then the saved file
  std::vector<std::string> missing;  // labels of credentials neither gives
  ProxyFinding proxy;
  std::vector<std::string> addresses;
  std::optional<HttpOutcome> http;

  // How long a layer may wait now: --max-time, within what is left of the whole.
  milliseconds wait() const {
    // The floor of 1 ms keeps a zero or negative wait from reaching a probe once the deadline has
    // passed. With max_time at 30 s and 12 s left, the answer is 12 s; it shrinks as layers run,
    // so it is asked for again at each use.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(milliseconds(1), std::min<milliseconds>(settings.max_time, left));
  }
  ProbeSettings probe() const { return {proxy.proxy, settings.ca_file, wait()}; }
};

// A local path as the line shows it: controls made visible, bounded, its
// backslashes (Windows' separators) left as they are.
std::string path_text(const std::string& path) {
  std::string text = bounded_text(path, 200);
  // Each pair loses one backslash, and the search resumes after the one that stays. Four in a row,
  // which stand for two in the path, therefore become two and not one.
  for (std::size_t at = text.find("\\\\"); at != std::string::npos;
       at = text.find("\\\\", at + 1)) {
    text.erase(at, 1);
  }
  return text;
}

// Rounds up, so a limit below a second never reads as zero: 1500 ms gives (1500 + 999) / 1000 = 2
// s, and 1 ms gives 1 s.
std::string seconds_text(milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000) + " s";
}

// The program: version, system, bits, folder and whether it takes files.
LayerResult program_layer(Context& context) {
  // The size of a pointer tells the bits of this program, not of the system: a 32-bit build says 4
  // * 8 = 32 on a 64-bit Windows too.
  std::string detail = std::string("Quenlar ") + settings::kVersion + ", " + system_description() +
                       ", " + std::to_string(sizeof(void*) * 8) + " bits, página de código " +
                       code_page() + ", pasta " + path_text(context.folder);
  // A file made and removed again: the only sure answer to whether the saved
  // fields can be written there.
  std::random_device random;
  // The random number keeps two runs in the same folder from using one name, and makes it unlikely
  // that the truncating open below meets an existing file.
  const std::string probe =
      context.folder + ".quenlar-diagnostico-" + std::to_string(random()) + ".tmp";
  bool writable = false;
  {
    // The flush pushes the byte out of the stream's buffer, so that a write refused by the system
    // shows here. The inner block closes the file before the removal, which Windows would refuse
    // while it is open.
    std::ofstream file(path_of(probe), std::ios::binary | std::ios::trunc);
    writable = static_cast<bool>(file << "x") && static_cast<bool>(file.flush());
  }
  std::error_code ignored;
  // The error_code form does not throw when the file was never created, which is the usual case in
  // a read-only folder.
  std::filesystem::remove(path_of(probe), ignored);
  if (!writable) {
    return finding(LayerStatus::Warning, Cause::FolderReadOnly, detail + " (sem gravação)");
  }
  return ok(detail + " (gravável)");
}

// Quenlar.ini: present, its five fields, the passwords opened, the documents' check digits.
LayerResult saved_fields_layer(Context& context) {
  const std::string path = context.folder + "Quenlar.ini";
  SavedFieldsRead read;
  std::error_code error;
  const bool present = std::filesystem::exists(path_of(path), error);
  try {
    read = read_saved_fields(path);
  } catch (const std::exception& e) {
    return finding(LayerStatus::Failure, Cause::SavedFieldsUnreadable, bounded_text(e.what(), 300));
  }
  std::vector<std::string> unreadable;
  std::vector<std::string> in_file;
  for (const CredentialField& field : kCredentialFields) {
    const auto& given = context.settings.*field.given;
    // An option wins over the file whenever it is given, even when it is empty; the field then
    // counts as missing although the file has a value.
    std::string value = given ? *given : read.fields.*field.member;
    const std::string counted = is_document_field(field.member) ? ascii_digits(value) : value;
    if (!(read.fields.*field.member).empty()) in_file.push_back(field.label);
    for (const UnreadablePassword& password : read.unreadable) {
      // A saved password that can't be opened matters only when no option replaces it.
      if (password.member == field.member && !given) {
        unreadable.push_back(password.label + " (" + password.reason + ")");
      }
    }
    if (counted.empty()) context.missing.push_back(field.label);
    // The value is kept as typed, punctuation included; the layers that send a document number
    // take its digits at that point.
    context.credentials.*field.member = std::move(value);
  }
  std::string detail = path_text(path);
  if (!present) {
    detail += " não existe";
  } else {
    detail += ": " + std::to_string(in_file.size()) + " de 5 campos";
  }
  // One cause is reported, so the order of these tests is a ranking: a password that can't be
  // opened is a failure and comes before the warnings for missing fields and for check digits.
  if (!unreadable.empty()) {
    std::string list;
    for (const std::string& field : unreadable) list += (list.empty() ? "" : "; ") + field;
    return finding(LayerStatus::Failure, Cause::PasswordOtherUser,
                   detail + "; senha que este usuário não abre: " + list);
  }
  if (present) detail += ", senhas abertas por este usuário";
  if (!context.missing.empty()) {
    std::string list;
    for (const std::string& label : context.missing) list += (list.empty() ? "" : ", ") + label;
    return finding(LayerStatus::Warning, Cause::SavedFieldsMissing, detail + "; faltam: " + list);
  }
  // Reached only when no field is missing, so both document numbers hold at least one digit here.
  // When both are wrong, the CNPJ is the one reported.
  if (!cnpj_valid(context.credentials.CNPJ)) {
    return finding(LayerStatus::Warning, Cause::CnpjCheckDigit,
                   detail + "; o campo CNPJ Farmácia tem dígitos verificadores errados");
  }
  if (!cpf_valid(context.credentials.LoginVendedor)) {
    return finding(LayerStatus::Warning, Cause::CpfCheckDigit,
                   detail + "; o campo CPF Vendedor tem dígitos verificadores errados");
  }
  return ok(present ? detail : detail + "; credenciais dadas como opções");
}

// The station tool: there, ends within its limit, prints a DNA.
LayerResult station_layer(Context& context) {
  const std::string tool = station_tool_file();
  const std::string path = context.folder + tool;
  std::error_code error;
  if (!std::filesystem::exists(path_of(path), error)) {
    return finding(LayerStatus::Failure, Cause::ToolMissing,
                   "não há " + tool + " em " + path_text(context.folder));
  }
  // The shorter of the tool's own limit and the time this layer may still use.
  const milliseconds limit = std::min(station_tool_limit(), context.wait());
  const std::string date = local_date_text(std::chrono::system_clock::now());
  const std::string patient = ascii_digits(kTestPatients[0].caption);
  // Taken once, so the deadline given to the tool and the time measured after it share the same
  // start.
  const auto started = Clock::now();
  std::string bytes =
      run_tool::output_of({context.folder + "gbasmsb", "--solicitacao", patient,
                           ascii_digits(context.credentials.CNPJ), kCrm, kUfCrm, date},
                          started + limit);
  const auto took = Clock::now() - started;
  // Judged by the clock alone: a return at or after started + limit counts as a timeout, and
  // whatever was printed is dropped.
  if (took >= limit) {
    return finding(LayerStatus::Failure, Cause::ToolTimeout,
                   tool + " não terminou em " + seconds_text(limit) + " e foi encerrado");
  }
  // NUL bytes go before the decoding, so they neither reach text_of nor count in the length
  // reported below.
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
  std::string text = run_tool::text_of(bytes);
  // Without the cast, a byte of an accented letter would be negative where char is signed (0xE7 is
  // -25), pass for a blank and be trimmed. Control characters, line ends among them, count as
  // blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  text.erase(text.begin(), first);
  if (text.empty()) {
    return finding(LayerStatus::Failure, Cause::ToolEmpty, tool + " terminou sem imprimir nada");
  }
  // Only the length is shown; the DNA itself stays out of the result.
  return ok(tool + " imprimiu um DNA de " + std::to_string(text.size()) + " caracteres");
}

// Which proxy applies to the address, and where the setting comes from.
LayerResult proxy_layer(Context& context) {
  // Kept in the context because probe() hands this proxy to the later probes, and dns_layer and
  // tcp_layer choose their route by it.
  context.proxy = find_proxy(context.address);
  LayerResult result;
  // The form without credentials is for the detail and the evidence. context.proxy keeps the full
  // address, which the probes need.
  const std::string shown = without_credentials(context.proxy.proxy);
  if (!context.proxy.unreachable_script.empty()) {
    // A failure here, since the route is then unknown; it holds back the DNS layer and, through
    // it, the chain up to the credentials.
    result =
        finding(LayerStatus::Failure, Cause::PacUnreachable,
                "o script de configuração " + bounded_text(context.proxy.unreachable_script, 200) +
                    " não pôde ser obtido (" + context.proxy.origin + ")");
  } else if (shown.empty()) {
    result = ok("conexão direta (" + context.proxy.origin + ")");
  } else {
    result = ok("proxy " + bounded_text(shown, 200) + " (" + context.proxy.origin + ")");
  }
  result.evidence.proxy = shown;
  return result;
}

// The host the station connects to: the proxy's when one applies.
std::string connected_host(const Context& context) {
  return context.proxy.proxy.empty() ? context.host : host_of(context.proxy.proxy);
}

// Looks up the host the station itself connects to. With a proxy that is the proxy's, and the
// service's own name is not looked up here: tcp_layer hands it to the proxy as a name.
LayerResult dns_layer(Context& context) {
  const std::string host = connected_host(context);
  const std::string whose = context.proxy.proxy.empty() ? "" : " (o proxy)";
  const Lookup lookup = look_up(host, context.wait());
  if (lookup.cause == Cause::NameNotFound) {
    return finding(
        LayerStatus::Failure, lookup.cause,
        "o nome " + bounded_text(host, 200) + whose + " não existe (" + lookup.error + ")");
  }
  if (lookup.cause != Cause::None) {
    return finding(LayerStatus::Failure, lookup.cause,
                   "o servidor de nomes não respondeu por " + bounded_text(host, 200) + whose +
                       " (" + lookup.error + ")");
  }
  // Without a proxy, tcp_layer tries these in the order of the lookup.
  context.addresses = lookup.addresses;
  std::string list;
  for (const std::string& address : lookup.addresses) list += (list.empty() ? "" : ", ") + address;
  LayerResult result = ok(bounded_text(host, 200) + whose + " → " + list);
  result.evidence.addresses = lookup.addresses;
  return result;
}

// A failure of one connection, in words.
std::string connection_words(Cause cause) {
  switch (cause) {
    case Cause::ConnectionRefused:
      return "recusou a conexão";
    case Cause::ConnectionTimeout:
      return "não respondeu (tempo esgotado)";
    case Cause::ConnectionReset:
      return "cortou a conexão";
    case Cause::NetworkUnreachable:
      return "sem rota até ele";
    default:
      return "falhou";
  }
}

// With a proxy, one tunnel to the service's host decides the result. Without one, the addresses
// are tried in turn until one connects, and those that failed before it are still named in the
// detail.
LayerResult tcp_layer(Context& context) {
  const ProbeSettings probe = context.probe();
  if (!context.proxy.proxy.empty()) {
    const ConnectOutcome outcome = connect_through_proxy(context.host, context.port, probe);
    const std::string proxy = bounded_text(without_credentials(context.proxy.proxy), 200);
    if (outcome.cause == Cause::None) {
      return ok("o proxy " + proxy + " abriu o túnel até " + context.host + ":" + context.port +
                " (CONNECT " + std::to_string(outcome.proxy_status) + ")");
    }
    // A status other than 0 means the proxy was reached and answered CONNECT, with 407 for
    // example, so the detail stands alone. With 0 there was no answer, and the words must name the
    // proxy itself.
    return finding(
        LayerStatus::Failure, outcome.cause,
        outcome.proxy_status != 0
            ? outcome.detail
            : "proxy " + proxy + " " + connection_words(outcome.cause) + ": " + outcome.detail);
  }
  std::string failures;
  Cause first = Cause::None;
  for (std::size_t i = 0; i < context.addresses.size() && i < kAddressesTried; ++i) {
    const std::string& address = context.addresses[i];
    // An IPv6 address goes in brackets, or its last group would run into the port: 2001:db8::1 is
    // shown as [2001:db8::1]:443.
    const std::string shown =
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
        context.port;
    // The settings are built anew for each address because the time left shrinks with every try.
    const ConnectOutcome outcome = connect_directly(address, context.port, context.probe());
    if (outcome.cause == Cause::None) {
      return ok("conectado a " + shown + (failures.empty() ? "" : " (antes: " + failures + ")"));
    }
    // The first failure gives the cause; later ones appear only in the words. A refusal followed
    // by a timeout is reported as ConnectionRefused.
    if (first == Cause::None) first = outcome.cause;
    failures += (failures.empty() ? "" : "; ") + shown + " " + connection_words(outcome.cause);
  }
  return finding(LayerStatus::Failure, first == Cause::None ? Cause::ConnectionRefused : first,
                 failures);
}

LayerResult tls_layer(Context& context) {
  if (context.scheme != "https") {
    // This is an ok and not a failure, so http_layer still runs over plain http.
    return ok("não se aplica: o endereço é http, sem criptografia");
  }
  const TlsOutcome outcome = tls_handshake(context.host, context.port, context.probe());
  // Gathered before the verdict, so that a failed handshake also shows, in brackets, the version
  // and certificate it got as far as seeing.
  std::string found;
  if (!outcome.version.empty()) found = outcome.version + ", " + outcome.cipher;
  if (!outcome.chain.empty()) {
    const CertificateFacts& leaf = outcome.chain.front();
    found += (found.empty() ? "" : "; ") + std::string("certificado ") + leaf.subject +
             ", emitido por " + leaf.issuer + ", válido de " + leaf.not_before + " a " +
             leaf.not_after + "; cadeia de " + std::to_string(outcome.chain_length);
  }
  LayerResult result = outcome.cause == Cause::None
                           ? ok(found + "; confiança: " + outcome.trust)
                           : finding(LayerStatus::Failure, outcome.cause,
                                     outcome.detail + (found.empty() ? "" : " [" + found + "]"));
  if (!outcome.version.empty()) result.evidence.tls_version = outcome.version;
  result.evidence.certificates = outcome.chain;
  return result;
}

LayerResult http_layer(Context& context) {
  HttpOutcome outcome = http_get(context.description, context.probe());
  const std::string url = bounded_text(without_credentials(context.description), 200);
  LayerResult result;
  std::string redirects;
  for (const std::string& hop : outcome.redirects) redirects += "; redirecionado: " + hop;
  // Status 0 means that no HTTP reply came. context.http then stays unset, which clock_layer
  // checks for and service_layer never meets, as this failure blocks it.
  if (outcome.status == 0) {
    result = finding(LayerStatus::Failure, outcome.cause,
                     "GET " + url + ": " + outcome.detail + redirects);
    return result;
  }
  const std::string status = "HTTP " + std::to_string(outcome.status) +
                             (outcome.reason.empty() ? "" : " " + bounded_text(outcome.reason, 80));
  const std::string type =
      outcome.content_type.empty() ? "sem tipo" : bounded_text(outcome.content_type, 80);
  if (outcome.cause != Cause::None) {
    result =
        finding(LayerStatus::Failure, outcome.cause, status + redirects + "; " + outcome.detail);
  } else if (looks_like_html(outcome.content_type, outcome.body)) {
    // Tested before the status, so an HTML page is NotAService whether it came with 200 or with
    // 503.
    const std::string title = html_title(outcome.body);
    result = finding(LayerStatus::Failure, Cause::NotAService,
                     status + ", " + type + redirects + ": veio uma página HTML" +
                         (title.empty() ? " sem título" : " de título \"" + title + "\""));
  } else if (outcome.status >= 300) {
    // A 3xx status that gets this far was not followed, and counts as a failure like 4xx and 5xx.
    result =
        finding(LayerStatus::Failure, Cause::HttpStatus, "GET " + url + ": " + status + redirects);
  } else {
    // The plus sign marks a body that was cut: one stopped at kBodyLimit reads "4194304+ bytes".
    result = ok(status + ", " + type + ", " + std::to_string(outcome.body.size()) +
                (outcome.body_cut ? "+" : "") + " bytes" + redirects);
  }
  result.evidence.http_status = outcome.status;
  // Kept after a failure with a status too, so clock_layer can use the Date of an error reply. The
  // move comes last because the lines above still read outcome.
  context.http = std::move(outcome);
  return result;
}

// The local clock, against the server's Date once the description's reply brought one.
LayerResult clock_layer(Context& context) {
  const std::string local = local_time_text(std::chrono::system_clock::now());
  if (!context.http || context.http->date.empty()) {
    return ok(local + "; sem a hora do servidor para comparar");
  }
  const std::string& date = context.http->date;
  // curl_getdate gives -1 for a date it can't read; that leaves the clock unjudged, not wrong.
  const time_t server = curl_getdate(date.c_str(), nullptr);
  if (server == -1) {
    return ok(local + "; a hora do servidor não pôde ser lida: \"" + bounded_text(date, 60) + "\"");
  }
  // The server's time is set against the moment its reply arrived, not against now, so time spent
  // since then does not count as skew.
  const auto received = std::chrono::system_clock::to_time_t(context.http->received_at);
  // Positive when the server is ahead, which means this clock is slow. A Date of 12:05:00 received
  // at 12:00:00 gives 300, shown as "300 s atrasado".
  const long long skew = static_cast<long long>(server) - static_cast<long long>(received);
  const long long size = skew < 0 ? -skew : skew;
  const std::string detail =
      local + "; o relógio deste computador está " +
      (size <= 1 ? std::string("certo")
                 : std::to_string(size) + " s " + (skew > 0 ? "atrasado" : "adiantado")) +
      " em relação ao servidor";
  // Up to 120 s passes, 121 to 3600 s is a warning, and more than that is a failure.
  LayerResult result = size > 3600  ? finding(LayerStatus::Failure, Cause::ClockSkew, detail)
                       : size > 120 ? finding(LayerStatus::Warning, Cause::ClockSkew, detail)
                                    : ok(detail);
  result.evidence.clock_skew_s = skew;
  return result;
}

// The description names this service, its five operations and the address in use.
LayerResult service_layer(Context& context) {
  // The reply is present here: this layer is held back when http_layer fails, and the one path
  // there that leaves no reply is a failure.
  const std::string& body = context.http->body;
  const DescriptionFacts facts = description_facts(body);
  if (!facts.is_description)
    return finding(LayerStatus::Failure, Cause::WrongService, facts.problem);
  // Points into facts, which must therefore stay alive and unchanged until the operations have
  // been checked.
  const PortTypeFacts* ours = nullptr;
  for (const PortTypeFacts& type : facts.port_types) {
    if (type.name == kPortName) ours = &type;
  }
  if (ours == nullptr) {
    std::string names;
    for (const PortTypeFacts& type : facts.port_types) {
      names += (names.empty() ? "" : ", ") + type.name + " (";
      for (std::size_t i = 0; i < type.operations.size(); ++i) {
        names += (i == 0 ? "" : ", ") + type.operations[i];
      }
      names += ")";
    }
    return finding(
        LayerStatus::Failure, Cause::WrongService,
        "a descrição é de outro serviço: " + (names.empty() ? "nenhuma interface" : names));
  }
  // Only absent operations matter: a port type that offers more than these five still passes.
  std::string missing;
  for (const OperationInfo* operation :
       {&kExecutarSolicitacao, &kConfirmarAutorizacao, &kConfirmarRecebimento,
        &kPesquisarAutorizacoes, &kExecutarEstorno}) {
    if (std::find(ours->operations.begin(), ours->operations.end(), operation->name) ==
        ours->operations.end()) {
      missing += (missing.empty() ? "" : ", ") + std::string(operation->name);
    }
  }
  if (!missing.empty()) {
    return finding(LayerStatus::Failure, Cause::WrongService,
                   std::string(kPortName) + " sem as operações " + missing);
  }
  std::string named;
  try {
    named = soap_address_of(body, kServiceName, kPortName, context.description);
  } catch (const std::exception& e) {
    // Caught here so that it is judged WrongService; left to run_diagnosis, it would become
    // ServiceError.
    return finding(LayerStatus::Failure, Cause::WrongService, bounded_text(e.what(), 300));
  }
  const std::string in_use =
      context.settings.wsdl.empty() ? context.address : without_query(context.settings.wsdl);
  const std::string found = std::string(kPortName) + " com as 5 operações";
  // The two are compared as text, so a mere difference in case or a trailing slash is enough. It
  // is a warning, and the credentials layer still runs.
  if (named != in_use) {
    return finding(LayerStatus::Warning, Cause::AddressMismatch,
                   found + "; a descrição indica " + bounded_text(named, 200) + ", em uso " +
                       bounded_text(in_use, 200));
  }
  return ok(found + "; endereço " + bounded_text(named, 200));
}

// One call of the operation that changes nothing, with the credentials.
LayerResult credentials_layer(Context& context) {
  if (!context.missing.empty()) {
    std::string list;
    for (const std::string& label : context.missing) list += (list.empty() ? "" : ", ") + label;
    LayerResult result = ok("");
    // Skipped, so that incomplete credentials neither lead to a call nor count in any_failure.
    result.status = LayerStatus::Skipped;
    result.detail = "sem credenciais completas (faltam: " + list + ")";
    return result;
  }
  ClientSettings client;
  client.endpoint = context.settings.endpoint;
  client.wsdl = context.settings.wsdl;
  client.ca_file = context.settings.ca_file;
  // Both limits come from wait(), which keeps the whole call, and each step in it, within the time
  // left.
  client.call_deadline = context.wait();
  client.step_timeout = context.wait();
  const SavedFields& credentials = context.credentials;
  PesquisaDTO search;
  // The field may hold punctuation: 12.345.678/0001-95 is sent as 12345678000195.
  search.nuCnpj = ascii_digits(credentials.CNPJ);
  search.numeroPagina = 1;
  UsuarioFarmaciaDTO user;
  user.usuarioFarmacia = credentials.LoginFarmacia;
  user.senhaFarmacia = credentials.SenhaFarmacia;
  user.usuarioVendedor = ascii_digits(credentials.LoginVendedor);
  user.senhaVendedor = credentials.SenhaVendedor;
  std::shared_ptr<RetornoPesquisaDTO> reply;
  try {
    const auto service =
        GetServicoSolicitacaoWS(true, 1, !client.wsdl.empty(), client.wsdl, nullptr, client);
    reply = service->pesquisarAutorizacoes(&search, &user);
  } catch (const std::exception& e) {
    // An exception says nothing about the credentials, so it is kept apart from
    // CredentialsRefused, which needs a reply with a code.
    return finding(LayerStatus::Failure, Cause::ServiceError,
                   std::string(kPesquisarAutorizacoes.name) + ": " + bounded_text(e.what(), 300));
  }
  if (!reply) {
    return finding(LayerStatus::Failure, Cause::ServiceError,
                   std::string(kPesquisarAutorizacoes.name) + ": nenhuma resposta");
  }
  const std::string verdict = bounded_text(reply->codigoRetorno, 20) + " \"" +
                              bounded_text(reply->mensagemRetorno, 200) + "\"";
  if (reply->codigoRetorno != kSearchPassed) {
    return finding(LayerStatus::Failure, Cause::CredentialsRefused,
                   std::string(kPesquisarAutorizacoes.name) + " recusado: " + verdict);
  }
  return ok(std::string(kPesquisarAutorizacoes.name) + " aceito: " + verdict);
}

struct LayerRow {
  LayerId id;
  // Only a failure of this layer, or of one that blocked it, holds the row back; a warning lets it
  // run.
  std::optional<LayerId> depends_on;
  LayerResult (*run)(Context&);
};

// The rows run in this order, which must match the values of LayerId: run_diagnosis uses an id as
// an index into results and blocked. A layer must also stand below the one it depends on, whose
// result has to exist by then. Clock reads the HTTP reply but names no dependency, as it can
// report the local time without it.
constexpr std::array<LayerRow, 11> kLayers{{
    {LayerId::Program, std::nullopt, program_layer},
    {LayerId::SavedFields, std::nullopt, saved_fields_layer},
    {LayerId::Station, std::nullopt, station_layer},
    {LayerId::Proxy, std::nullopt, proxy_layer},
    {LayerId::Dns, LayerId::Proxy, dns_layer},
    {LayerId::Tcp, LayerId::Dns, tcp_layer},
    {LayerId::Tls, LayerId::Tcp, tls_layer},
    {LayerId::Http, LayerId::Tls, http_layer},
    {LayerId::Clock, std::nullopt, clock_layer},
    {LayerId::Service, LayerId::Http, service_layer},
    {LayerId::Credentials, LayerId::Service, credentials_layer},
}};

// The layer and the duration are left unset; run_diagnosis fills them in for every result.
LayerResult skipped(std::string detail) {
  LayerResult result;
  result.status = LayerStatus::Skipped;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

std::string diagnosed_address(const DiagnosisSettings& settings) {
  if (!settings.endpoint.empty()) return settings.endpoint;
  if (!settings.wsdl.empty()) return without_query(settings.wsdl);
  return endpoint_address(true, 1, false);
}

// Returns one result for each row, skipped ones included, and calls on_layer, when given, as each
// is ready and before the next layer starts.
std::vector<LayerResult> run_diagnosis(const DiagnosisSettings& settings,
                                       const LayerCallback& on_layer) {
  Context context{settings};
  context.deadline = Clock::now() + 2 * settings.max_time;
  // The layers append file names directly to this text, so it must end with a separator.
  context.folder = settings.program_folder.empty() ? program_folder() : settings.program_folder;
  context.address = diagnosed_address(settings);
  context.description = settings.wsdl.empty() ? context.address + "?wsdl" : settings.wsdl;
  context.scheme = scheme_of(context.address);
  context.host = host_of(context.address);
  context.port = port_of(context.address);

  std::vector<LayerResult> results;
  // The failed layer that keeps each layer from running, when one does.
  std::array<std::optional<LayerId>, kLayers.size()> blocked{};
  for (const LayerRow& row : kLayers) {
    const auto started = Clock::now();
    LayerResult result;
    // Names the layer where the trouble began, not the nearest one. If Proxy fails, Dns takes
    // Proxy from its status and Tcp takes it from blocked, so both say they wait for Proxy.
    const std::optional<LayerId> blocker =
        row.depends_on
            ? (results[static_cast<std::size_t>(*row.depends_on)].status == LayerStatus::Failure
                   ? row.depends_on
                   : blocked[static_cast<std::size_t>(*row.depends_on)])
            : std::nullopt;
    // Looked at between layers only: a layer already running comes to its end first.
    if (settings.cancelled != nullptr && *settings.cancelled) {
      result = skipped("diagnóstico interrompido");
    } else if (blocker) {
      blocked[static_cast<std::size_t>(row.id)] = blocker;
      result =
          skipped("aguarda a camada \"" + std::string(layer_label(*blocker)) + "\", que falhou");
    } else if (Clock::now() >= context.deadline) {
      // The deadline stays passed, so the layers after this one are skipped as well, without an
      // entry in blocked.
      result = skipped("sem tempo: o diagnóstico passou do dobro de --max-time");
    } else {
      try {
        result = row.run(context);
      } catch (const std::exception& e) {
        // Ends this layer alone; those that don't depend on it still run.
        result = finding(LayerStatus::Failure, Cause::ServiceError, bounded_text(e.what(), 300));
      }
    }
    result.layer = row.id;
    result.duration = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    // Whatever a peer or a file sent back, the passwords never leave in it.
    const SecretMask mask({context.credentials.SenhaFarmacia, context.credentials.SenhaVendedor});
    // The mask is built after each layer because the passwords enter the context only when
    // saved_fields_layer runs.
    result.detail = mask(result.detail);
    results.push_back(result);
    // The reference is good only during the call, since the next push_back may move the results.
    if (on_layer) on_layer(results.back());
  }
  return results;
}

// Warnings and skipped layers don't count, and an empty list gives false.
bool any_failure(const std::vector<LayerResult>& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const LayerResult& r) { return r.status == LayerStatus::Failure; });
}

}  // namespace quenlar::diagnosis
