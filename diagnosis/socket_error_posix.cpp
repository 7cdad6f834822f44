/*
 * Sorts errno values of a failed connection into the diagnosis's causes with one switch; a value
 * outside the list, zero included, gives Cause::None.
 */
#include <cerrno>

#include "diagnosis/socket_error.h"

namespace quenlar::diagnosis {

Cause socket_error_cause(long os_error) {
  switch (os_error) {
    case ECONNREFUSED:
      return Cause::ConnectionRefused;
    case ETIMEDOUT:
      return Cause::ConnectionTimeout;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return Cause::ConnectionReset;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
      return Cause::NetworkUnreachable;
    default:
      return Cause::None;
  }
}

}  // namespace quenlar::diagnosis
