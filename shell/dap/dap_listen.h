// lumodap's server modes: one client on a Unix socket (the preferred one:
// the socket file is the user's own, mode 0600) or on loopback TCP. Either
// way only a client of lumodap's own user is served; another user's
// connection is closed and the wait goes on.
#ifndef LUMO_DAP_LISTEN_H
#define LUMO_DAP_LISTEN_H

#include <signal.h>

#include <string>

namespace lumo_dap
{

// Listens on 127.0.0.1:port (0 picks one) and says where on stderr. -1 on
// failure (said on stderr).
int listen_tcp(int port);

// Listens on a Unix socket at path, made with mode 0600, and says where on
// stderr. A socket of this user already there (left by an earlier run) is
// replaced; anything else there is an error. -1 on failure (said on stderr).
int listen_unix(const std::string &path);

// Waits for a client of this user; connections from other users are
// refused (one line on stderr each). -1 when accepting fails or ending
// becomes set.
int accept_own_user(int listener, const volatile sig_atomic_t &ending);

} // namespace lumo_dap

#endif
