// The substitute's own service description (WSDL 1.1), served at "?wsdl".
#pragma once

#include <string>
#include <string_view>

namespace quenlar::sim {

// The description of ServicoSolicitacaoWS in the namespace ns, its one port
// ServicoSolicitacaoWS of service ServicoSolicitacaoWSService at address.
std::string service_description(std::string_view address, std::string_view ns);

}  // namespace quenlar::sim
