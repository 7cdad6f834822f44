/*
 * Turns a Cause into two fixed texts: a short English code for reports and a Portuguese hint for
 * the user. Both come from one constant table, kCauses, which row_of searches from the top.
 * cause_code and cause_hint return the text of the matching row, or an empty view when there is
 * none, as for Cause::None. cause_table hands out the same rows to callers that need the whole
 * list. Nothing here changes at run time, so the functions need no lock and no order of calls.
 */
#include "diagnosis/cause.h"

#include <array>

namespace quenlar::diagnosis {

namespace {

// The size is the number of causes without None, so a new cause needs its enumerator, its row and
// a higher count. One row too many does not compile. One too few does: the last element is then
// value-initialized, with cause None and empty texts, and cause_table would hand it out. The
// pieces of a hint are joined with nothing between them, so a piece that ends between two words
// must keep its final space. Hints start in lower case because they follow a prefix.
constexpr std::array<CauseRow, 33> kCauses{{
    {Cause::NameNotFound, "name_not_found",
     "confira o endereço do serviço; se estiver certo, o DNS desta rede não conhece o nome: "
     "peça ao responsável pela rede que verifique o DNS."},
    {Cause::ResolverUnreachable, "resolver_unreachable",
     "o servidor de nomes (DNS) desta rede não respondeu: verifique o cabo ou o Wi-Fi e o "
     "roteador, ou peça ao responsável pela rede que verifique o DNS."},
    {Cause::ConnectionRefused, "connection_refused",
     "o servidor recusou a conexão: confira o endereço e a porta; se estiverem certos, o "
     "serviço pode estar fora do ar, tente mais tarde."},
    {Cause::ConnectionTimeout, "connection_timeout",
     "a conexão não se completou: um firewall ou antivírus pode estar bloqueando a saída para "
     "essa porta; peça ao responsável pela rede que a libere."},
    {Cause::ConnectionReset, "connection_reset",
     "a conexão foi cortada no meio: um firewall, antivírus ou proxy desta rede pode estar "
     "interferindo; tente de outra rede ou peça que liberem o endereço."},
    {Cause::NetworkUnreachable, "network_unreachable",
     "este computador não tem caminho até o servidor: verifique o cabo ou o Wi-Fi e a "
     "conexão com a internet."},
    {Cause::NoReply, "no_reply",
     "o servidor aceitou a conexão e não respondeu no tempo dado: tente mais tarde; se "
     "persistir, um firewall ou proxy desta rede pode estar retendo a conexão."},
    {Cause::ProxyAuthRequired, "proxy_auth_required",
     "o proxy desta rede pede usuário e senha: peça ao responsável pela rede que libere o "
     "endereço do serviço sem autenticação."},
    {Cause::ProxyRefused, "proxy_refused",
     "o proxy desta rede não deixa passar a conexão ao serviço: peça ao responsável pela rede "
     "que libere o endereço e a porta do serviço."},
    {Cause::PacUnreachable, "pac_unreachable",
     "o script de configuração automática do proxy não pôde ser obtido: confira o endereço do "
     "script nas configurações de proxy do Windows ou desligue a configuração automática."},
    {Cause::TlsExpired, "tls_expired",
     "o certificado do servidor está vencido: confira a data e a hora deste computador; se "
     "estiverem certas, avise o suporte: o problema é do servidor."},
    {Cause::TlsNotYetValid, "tls_not_yet_valid",
     "o certificado do servidor ainda não vale: confira a data e a hora deste computador, "
     "que podem estar atrasadas."},
    {Cause::TlsNameMismatch, "tls_name_mismatch",
     "o certificado não é deste endereço: confira o endereço do serviço; numa rede com proxy "
     "que inspeciona HTTPS, peça que o endereço do serviço seja liberado da inspeção."},
    {Cause::TlsUnknownCa, "tls_unknown_ca",
     "a autoridade que emitiu o certificado não é conhecida por este computador: atualize o "
     "Windows (certificados raiz) ou, numa rede com proxy que inspeciona HTTPS, instale o "
     "certificado da rede ou peça que o endereço seja liberado da inspeção."},
    {Cause::TlsSelfSigned, "tls_self_signed",
     "o servidor apresentou um certificado assinado por ele mesmo: confira o endereço do "
     "serviço; um equipamento da rede pode estar no lugar do servidor."},
    {Cause::TlsOldProtocol, "tls_old_protocol",
     "o servidor só fala versões antigas do TLS, que este programa não aceita: o endereço "
     "provavelmente não é o do serviço, ou um equipamento da rede está no caminho."},
    {Cause::TlsHandshakeFailed, "tls_handshake_failed",
     "a negociação TLS falhou: confira se o endereço é https e a porta é a do serviço; um "
     "proxy ou antivírus que inspeciona HTTPS pode estar no caminho."},
    {Cause::NotAService, "not_a_service",
     "no lugar do serviço veio uma página da web: a rede pode pedir login (Wi-Fi de "
     "visitantes) ou um proxy pode estar bloqueando o endereço; abra um navegador, faça o "
     "login da rede ou peça que liberem o endereço."},
    {Cause::HttpStatus, "http_status",
     "o servidor respondeu com um erro: se for 5xx, o serviço está com problema, tente mais "
     "tarde; se for 404, confira o endereço do serviço."},
    {Cause::WrongService, "wrong_service",
     "o endereço responde, mas não é o serviço do Farmácia Popular: confira o endereço do "
     "serviço."},
    {Cause::AddressMismatch, "address_mismatch",
     "a descrição do serviço indica outro endereço: confira se o endereço usado é o do "
     "ambiente certo (homologação ou produção)."},
    {Cause::ServiceError, "service_error",
     "o serviço respondeu com um erro à consulta: tente mais tarde; se persistir, envie este "
     "diagnóstico ao suporte."},
    {Cause::ClockSkew, "clock_skew",
     "acerte a data, a hora e o fuso horário deste computador (de preferência com a hora "
     "automática da internet)."},
    {Cause::ToolMissing, "tool_missing",
     "o gbasmsb não está na pasta do programa: reinstale o Quenlar ou copie o gbasmsb para a "
     "mesma pasta."},
    {Cause::ToolTimeout, "tool_timeout",
     "o gbasmsb não terminou no tempo dado: um antivírus pode estar retendo o programa; "
     "libere-o ou reinstale-o."},
    {Cause::ToolEmpty, "tool_empty",
     "o gbasmsb não imprimiu o DNA da estação: reinstale-o; se persistir, envie este "
     "diagnóstico ao suporte."},
    {Cause::SavedFieldsMissing, "saved_fields_missing",
     "digite as credenciais na janela e execute um teste para salvá-las, ou informe-as como "
     "opções."},
    {Cause::SavedFieldsUnreadable, "saved_fields_unreadable",
     "o Quenlar.ini não pôde ser lido: confira as permissões do arquivo ou apague-o e digite "
     "as credenciais de novo na janela."},
    {Cause::PasswordOtherUser, "password_other_user",
     "a senha foi salva por outro usuário deste computador (ou em outro computador): digite a "
     "senha de novo na janela e execute um teste para salvá-la para este usuário."},
    {Cause::CnpjCheckDigit, "cnpj_check_digit",
     "os dígitos verificadores do CNPJ não conferem: confira o CNPJ da farmácia."},
    {Cause::CpfCheckDigit, "cpf_check_digit",
     "os dígitos verificadores do CPF não conferem: confira o CPF do vendedor."},
    {Cause::CredentialsRefused, "credentials_refused",
     "o serviço recusou o login ou a senha: confira o login e as senhas da farmácia e do "
     "vendedor cadastrados no programa Farmácia Popular."},
    {Cause::FolderReadOnly, "folder_read_only",
     "a pasta do programa não aceita gravação, e as credenciais não poderão ser salvas: "
     "instale o Quenlar numa pasta do usuário ou dê permissão de gravação à pasta."},
}};

// Compares row by row, at most 33 times, and does not depend on the order of the table. The
// pointer leads into the constant table, so it stays valid for the whole run; callers must test it
// for null.
const CauseRow* row_of(Cause cause) {
  // The row is bound by reference because its address is returned; a copy would end with the loop.
  for (const CauseRow& row : kCauses) {
    if (row.cause == cause) return &row;
  }
  // Reached for None, and for an enumerator added without its row.
  return nullptr;
}

}  // namespace

// The span views the table itself without copying it, so callers may keep it, and they see the
// rows in the order written above.
std::span<const CauseRow> cause_table() { return kCauses; }

// For Cause::TlsExpired the search passes ten rows and returns "tls_expired" from the eleventh.
std::string_view cause_code(Cause cause) {
  const CauseRow* row = row_of(cause);
  // The empty view has a null data(), so test it with empty() or copy it into a string before
  // handing it to a function that expects a C string.
  return row != nullptr ? row->code : std::string_view();
}

// Searches the table again by cause, not by code, so changing a code never affects which hint is
// found.
std::string_view cause_hint(Cause cause) {
  const CauseRow* row = row_of(cause);
  return row != nullptr ? row->hint : std::string_view();
}

}  // namespace quenlar::diagnosis
