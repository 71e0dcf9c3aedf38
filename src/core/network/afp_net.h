// What the AFP servers use of the AppleTalk stack: advertising a server by
// name through NBP and handing its socket and operations to the session
// protocol. The calls map one to one onto NBP and ASP.
#pragma once

#include <cstddef>
#include <cstdint>

struct afp_server_t;

// 0, or -1 with the reason in msg ("server name" and the like as label).
int afp_net_name_check(const char *label, const char *name, char *msg, size_t size);
// Registers object:AFPServer@* at socket (a NULL *handle) or replaces the
// registration in place: 0, or -1 when the name is taken.
int afp_net_register(void **handle, const char *object, uint8_t socket);
// The name checked and, when publish is set, registered: 0 or -1 with msg.
int afp_net_register_checked(void **handle, const char *label, const char *object, uint8_t socket,
                             bool publish, char *msg, size_t size);
void afp_net_unregister(void **handle);

// The first server's operations on socket 8; added servers: the ASP slot
// index (1..3) or a negative value when the socket is not free.
void afp_net_set_first_server(afp_server_t *server);
int afp_net_server_add(uint8_t socket, afp_server_t *server);
void afp_net_server_remove(int index);
void afp_net_server_close_sessions(int index);
void afp_net_server_attention(int index, uint16_t code);
