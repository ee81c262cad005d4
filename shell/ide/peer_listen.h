// Where a debugger listens for its other end: on loopback TCP only, so that
// no other host can connect (the IDE peer's listener and lumodap --port).
#ifndef LUMO_IDE_PEER_LISTEN_H
#define LUMO_IDE_PEER_LISTEN_H

#include <stdint.h>

#include <string>

namespace lumo_ide
{

// Listens on 127.0.0.1:port (0 picks a free port). The listening socket
// (close-on-exec), with the port it has in bound; -1 on failure, with the
// step and the reason in why ("bind/listen: Address already in use").
int listen_loopback(uint16_t port, uint16_t &bound, std::string &why);

} // namespace lumo_ide

#endif // LUMO_IDE_PEER_LISTEN_H
