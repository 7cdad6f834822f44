#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "service/wsfarmaciapopular.h"

namespace quenlar {
namespace {

std::vector<std::string> names(const ClassInfo& cls) {
  std::vector<std::string> out;
  for (const FieldInfo& f : cls.fields) out.emplace_back(f.name);
  return out;
}

TEST(Contract, UsuarioFarmaciaHasTheFourFieldsOfUsuarioInOrder) {
  const std::vector<std::string> expected{"senhaFarmacia", "senhaVendedor", "usuarioFarmacia",
                                          "usuarioVendedor"};
  EXPECT_EQ(names(kUsuarioFarmaciaDTO), expected);
  EXPECT_EQ(names(kUsuarioDTO), expected);
  EXPECT_TRUE(inherits_from(kUsuarioFarmaciaDTO, kUsuarioDTO));
  EXPECT_FALSE(inherits_from(kUsuarioDTO, kUsuarioFarmaciaDTO));
  EXPECT_EQ(kUsuarioFarmaciaDTO.xml_type, "UsuarioFarmaciaDTO");
}

TEST(Contract, FieldTablesReachTheMembers) {
  UsuarioFarmaciaDTO user;
  *std::get<std::string*>(kUsuarioFarmaciaDTO.fields[2].ref(user)) = "farmacia";
  EXPECT_EQ(user.usuarioFarmacia, "farmacia");

  SolicitacaoDTO request;
  EXPECT_EQ(kSolicitacaoDTO.fields[3].kind, FieldKind::DateTime);
  *std::get<DateTimeRef*>(kSolicitacaoDTO.fields[3].ref(request)) = std::make_shared<TXSDateTime>();
  EXPECT_NE(request.dtEmissaoReceita, nullptr);
  EXPECT_EQ(kMedicamentoDTO.fields.size(), 16u);
  EXPECT_EQ(kRetornoPesquisaDTO.fields[7].kind, FieldKind::Integer);
}

TEST(Contract, RegistryHoldsEveryClassUnderTheServiceNamespace) {
  const TypeRegistry& registry = type_registry();
  EXPECT_EQ(registry.interface_namespace(), settings::kServiceNamespace);
  EXPECT_EQ(registry.default_soap_action(), "");
  EXPECT_EQ(registry.find(settings::kServiceNamespace, "MedicamentoDTO"), &kMedicamentoDTO);
  EXPECT_EQ(registry.find(settings::kServiceNamespace, "UsuarioFarmaciaDTO"),
            &kUsuarioFarmaciaDTO);
  EXPECT_EQ(registry.find("urn:other", "MedicamentoDTO"), nullptr);
  EXPECT_EQ(registry.entries().size(), 16u);
}

}  // namespace
}  // namespace quenlar
