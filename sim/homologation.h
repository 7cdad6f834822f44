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

// The rules and the memory of one substitute service; safe to call from
// several threads.
class Homologation {
 public:
  explicit Homologation(Credentials credentials = {});

  // The reply object of the request's operation: a grant or a refusal.
  Dto handle(const SoapRequest& request);

 private:
  struct GrantedMedicine {
    std::string barcode;
    std::string description;
    std::int64_t quantity = 0;
    std::int64_t returned = 0;
    std::int64_t price_cents = 0;       // sale price of one unit
    std::int64_t government_cents = 0;  // the government's part of one unit
    double prescribed = 0;
  };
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

  Dto executar_solicitacao(const Dto& request, const Dto& user);
  // A new authorisation for a request that every refusal rule let pass.
  Dto grant_solicitacao(const Dto& request);
  Dto confirmar_autorizacao(const Dto& request, const Dto& user);
  Dto confirmar_recebimento(const Dto& request, const Dto& user);
  Dto executar_estorno(const Dto& request, const Dto& user);
  Dto pesquisar_autorizacoes(const Dto& request, const Dto& user);

  // The refusal text for wrong credentials, or none when they are right.
  std::optional<std::string> credentials_error(const Dto& user) const;
  Authorization* find(const std::string& number);
  // A new authorisation or reversal number, never given before in this process.
  std::string next_number();

  const Credentials credentials_;
  const std::int64_t number_base_;
  std::mutex mutex_;
  std::int64_t numbers_issued_ = 0;
  std::map<std::string, Authorization> authorizations_;
};

}  // namespace quenlar::sim
