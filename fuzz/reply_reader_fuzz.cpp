// Any bytes given to the reply reader yield a reply object, none, or one of the
// system's own errors: never a crash, a leak, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/reply_reader.h"
#include "service/soap_errors.h"
#include "service/wsfarmaciapopular.h"

namespace {

const quenlar::OperationInfo* const kOperations[] = {
    &quenlar::kExecutarSolicitacao, &quenlar::kConfirmarAutorizacao,
    &quenlar::kConfirmarRecebimento, &quenlar::kPesquisarAutorizacoes,
    &quenlar::kExecutarEstorno};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the operation and whether the body is multipart.
  const quenlar::OperationInfo& op = *kOperations[data[0] % 5];
  const bool multipart = (data[0] & 0x80) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    auto reply = quenlar::read_reply(body, multipart ? "MIMEBoundary" : "", op);
    (void)reply;
  } catch (const quenlar::Exception&) {
    // A documented error of the reader.
  }
  return 0;
}
