// Why a layer of the diagnosis warns or fails: a fixed list of codes, each
// with what the user can do about it, in one table.
#pragma once

#include <span>
#include <string_view>

namespace quenlar::diagnosis {

enum class Cause {
  None,
  NameNotFound,
  ResolverUnreachable,
  ConnectionRefused,
  ConnectionTimeout,
  ConnectionReset,
  NetworkUnreachable,
  NoReply,
  ProxyAuthRequired,
  ProxyRefused,
  PacUnreachable,
  TlsExpired,
  TlsNotYetValid,
  TlsNameMismatch,
  TlsUnknownCa,
  TlsSelfSigned,
  TlsOldProtocol,
  TlsHandshakeFailed,
  NotAService,
  HttpStatus,
  WrongService,
  AddressMismatch,
  ServiceError,
  ClockSkew,
  ToolMissing,
  ToolTimeout,
  ToolEmpty,
  SavedFieldsMissing,
  SavedFieldsUnreadable,
  PasswordOtherUser,
  CnpjCheckDigit,
  CpfCheckDigit,
  CredentialsRefused,
  FolderReadOnly,
};

// One row of the table: the code reports carry and the hint the user reads.
struct CauseRow {
  Cause cause;
  std::string_view code;  // "name_not_found"
  std::string_view hint;  // "O que fazer: ..." without the prefix
};

// Every cause but None, in the order of the enumeration.
std::span<const CauseRow> cause_table();

// The code of a cause ("" for None).
std::string_view cause_code(Cause cause);
// What to do about a cause ("" for None).
std::string_view cause_hint(Cause cause);

}  // namespace quenlar::diagnosis
