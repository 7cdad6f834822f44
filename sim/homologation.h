// The homologation rules of the substitute service: the accepted credentials,
// the test patients and medicines, and the authorisations granted during the
// process's life, with the status codes and messages of each operation.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/dto.h"
#include "sim/kit_store.h"
#include "sim/request_reader.h"

namespace quenlar::sim {

// The accepted credentials; the defaults are the documented demo ones.
struct Credentials {
  std::string cnpj = "11222333000181";
  std::string login_farmacia = "farmacia.demo";
  std::string senha_farmacia = "demo-farmacia";
  std::string cpf_vendedor = "12345678909";  // also the seller's login
  std::string senha_vendedor = "demo-vendedor";
};

struct TestPatient {
  std::string_view cpf;  // digits only
  std::string_view name;
};

struct TestMedicine {
  std::string_view barcode;
  std::string_view description;
  std::int64_t reference_cents;  // the programme's reference price of one unit
};

std::span<const TestPatient> test_patients();
std::span<const TestMedicine> test_medicines();

// The authorisations that one page of pesquisarAutorizacoes lists.
inline constexpr std::size_t kSearchPageSize = 100;

// What the kit remembers of one medicine of an authorisation.
struct GrantedMedicine {
  std::string barcode;
  std::string description;
  std::int64_t quantity = 0;
  std::int64_t returned = 0;
  std::int64_t price_cents = 0;       // sale price of one unit
  std::int64_t government_cents = 0;  // the government's part of one unit
  double prescribed = 0;
};

// An authorisation granted by the kit, with what happened to it since.
struct Authorization {
  std::string number;
  std::string cnpj;
  std::string request_number;
  std::string cpf;
  std::string patient;
  std::string crm;
  std::string uf;
  std::vector<GrantedMedicine> medicines;
  std::string requested_at;
  std::optional<std::string> confirmed_at;
  std::optional<std::string> received_at;
  std::string cupom;
  bool reversed = false;
};

// An authorisation as the kit's store keeps it, and back; from_document raises
// StoreError for a document that is not one.
std::string to_document(const Authorization& authorization);
Authorization from_document(const std::string& document);

// The present time in RFC 3339, UTC, with milliseconds.
std::string rfc3339_now();

// The reply that the programme sends when it refuses a request of this
// operation with this code and message.
Dto refusal_reply(const SoapRequest& request, std::string_view code, std::string message);

// The rules and the memory of one substitute service; safe to call from
// several threads.
class Homologation {
 public:
  // The authorisations live in `store`, which must outlive this object.
  Homologation(Credentials credentials, KitStore& store);

  // The reply object of the request's operation: a grant or a refusal.
  Dto handle(const SoapRequest& request);

 private:
  Dto executar_solicitacao(const Dto& request, const Dto& user);
  // A new authorisation for a request that every refusal rule let pass.
  Dto grant_solicitacao(const Dto& request);
  Dto confirmar_autorizacao(const Dto& request, const Dto& user);
  Dto confirmar_recebimento(const Dto& request, const Dto& user);
  Dto executar_estorno(const Dto& request, const Dto& user);
  Dto pesquisar_autorizacoes(const Dto& request, const Dto& user);

  // The refusal text for wrong credentials, or none when they are right.
  std::optional<std::string> credentials_error(const Dto& user) const;
  // The authorisation of that number, loaded for the call in progress; saved
  // back when the call ends.
  Authorization* find(const std::string& number);
  void keep(Authorization authorization);
  // A new authorisation or reversal number, never given before in this process.
  std::string next_number();

  const Credentials credentials_;
  KitStore& store_;
  std::int64_t last_number_;
  std::mutex mutex_;
  // The authorisation the call in progress works on, with its document as loaded.
  std::optional<Authorization> current_;
  std::string current_document_;
};

}  // namespace quenlar::sim
