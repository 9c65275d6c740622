#pragma once
// The server's listening socket is the platform's.
#include "platform/listen_socket.h"

namespace vellomi::server {

using platform::ListenSocket;
using platform::close_connection;

}  // namespace vellomi::server
