// Who is at the other end of an accepted connection: a debugger's listener
// serves only its own user (any other local user could otherwise drive the
// shell or forge its reports).
#ifndef LUMO_IDE_PEER_UID_H
#define LUMO_IDE_PEER_UID_H

#include <sys/types.h>

#include <string>

namespace lumo_ide
{

// The user id of the process that owns the other end of fd: SO_PEERCRED for
// a Unix socket, the kernel's socket diagnostics (NETLINK_SOCK_DIAG) for
// TCP. False, with the reason in why, when it cannot be told.
bool connection_peer_uid(int fd, uid_t &uid, std::string &why);

// Whether fd's peer is this process's own user. False with the reason
// (another user, or unknown) in why.
bool connection_from_own_user(int fd, std::string &why);

} // namespace lumo_ide

#endif
