#include "sim/service_description.h"

#include <array>

#include "sim/reply_writer.h"

namespace quenlar::sim {

namespace {

struct Operation {
  std::string_view name;
  std::string_view in0;
  std::string_view result;
};

constexpr std::array<Operation, 5> kOperations{{
    {"executarSolicitacao", "SolicitacaoDTO", "AutorizacaoDTO"},
    {"confirmarAutorizacao", "ConfirmacaoDTO", "ConfirmacaoAutorizacaoDTO"},
    {"confirmarRecebimento", "RecebimentoDTO", "ConfirmacaoRecebimentoDTO"},
    {"pesquisarAutorizacoes", "PesquisaDTO", "RetornoPesquisaDTO"},
    {"executarEstorno", "EstornoDTO", "ConfirmacaoEstornoDTO"},
}};

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace

std::string service_description(std::string_view address, std::string_view ns) {
  const std::string tns = escaped(ns);
  const std::string encoded =
      R"( use="encoded" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" namespace=")" +
      tns + R"("/>)";
  std::string messages;
  std::string port_type;
  std::string binding;
  for (const Operation& op : kOperations) {
    const std::string name(op.name);
    messages += R"(  <wsdl:message name=")" + name + R"(Request">
    <wsdl:part name="in0" type="tns:)" +
                std::string(op.in0) + R"("/>
    <wsdl:part name="in1" type="tns:UsuarioFarmaciaDTO"/>
  </wsdl:message>
  <wsdl:message name=")" +
                name + R"(Response">
    <wsdl:part name=")" +
                name + R"(Return" type="tns:)" + std::string(op.result) + R"("/>
  </wsdl:message>
)";
    port_type += R"(    <wsdl:operation name=")" + name + R"(" parameterOrder="in0 in1">
      <wsdl:input name=")" +
                 name + R"(Request" message="tns:)" + name + R"(Request"/>
      <wsdl:output name=")" +
                 name + R"(Response" message="tns:)" + name + R"(Response"/>
    </wsdl:operation>
)";
    binding += R"(    <wsdl:operation name=")" + name + R"(">
      <wsdlsoap:operation soapAction=""/>
      <wsdl:input name=")" +
               name + R"(Request"><wsdlsoap:body)" + encoded + R"(</wsdl:input>
      <wsdl:output name=")" +
               name + R"(Response"><wsdlsoap:body)" + encoded + R"(</wsdl:output>
    </wsdl:operation>
)";
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions targetNamespace=")" +
         tns + R"(" xmlns:tns=")" + tns + R"("
    xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:wsdlsoap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema">
)" + messages +
         R"(  <wsdl:portType name="ServicoSolicitacaoWS">
)" + port_type +
         R"(  </wsdl:portType>
  <wsdl:binding name="ServicoSolicitacaoWSSoapBinding" type="tns:ServicoSolicitacaoWS">
    <wsdlsoap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
)" + binding +
         R"(  </wsdl:binding>
  <wsdl:service name="ServicoSolicitacaoWSService">
    <wsdl:port name="ServicoSolicitacaoWS" binding="tns:ServicoSolicitacaoWSSoapBinding">
      <wsdlsoap:address location=")" +
         escaped(address) + R"("/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
}

}  // namespace quenlar::sim
