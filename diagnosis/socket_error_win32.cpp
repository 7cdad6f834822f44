/*
 * Sorts Winsock error codes of a failed connection into the diagnosis's causes with one switch; a
 * code outside the list, zero included, gives Cause::None.
 */
#include <winsock2.h>

#include "diagnosis/socket_error.h"

namespace quenlar::diagnosis {

Cause socket_error_cause(long os_error) {
  switch (os_error) {
    case WSAECONNREFUSED:
      return Cause::ConnectionRefused;
    case WSAETIMEDOUT:
      return Cause::ConnectionTimeout;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return Cause::ConnectionReset;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
      return Cause::NetworkUnreachable;
    default:
      return Cause::None;
  }
}

}  // namespace quenlar::diagnosis
