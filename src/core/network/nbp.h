// The Name Binding Protocol of the host node: a process-wide registry of up
// to 16 names the host's services publish, answers to the guest's lookups,
// lookups the host starts itself and the name check behind the services'
// messages. Names come and go as UTF-8 and are held in Mac Roman; they
// compare without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/ddp.h"

struct atalk_stack_t;

constexpr int NBP_REGISTRY = 16;
constexpr int NBP_NAME_MAX = 32;
constexpr uint8_t NBP_WILDCARD = 0xC5;  // any run of characters

enum : uint8_t { NBP_BRRQ = 1, NBP_LOOKUP = 2, NBP_LOOKUP_REPLY = 3, NBP_FWDREQ = 4 };

struct nbp_entry_t {
    uint8_t used;
    char object[NBP_NAME_MAX + 1];
    char type[NBP_NAME_MAX + 1];
    char zone[NBP_NAME_MAX + 1];
    uint8_t object_length;
    uint8_t type_length;
    uint8_t zone_length;
    uint16_t network;
    uint8_t node;
    uint8_t socket;
    uint8_t enumerator;
};

// What a service registers (UTF-8).
struct nbp_entity_t {
    const char *object;
    const char *type;
    const char *zone;  // NULL or "": "*"
    uint8_t socket;
    uint8_t node;  // 0: $21
    uint16_t network;
};

// An entry or a reply tuple in UTF-8.
struct nbp_entry_info_t {
    char object[97];
    char type[97];
    char zone[97];
    uint32_t socket;
    uint32_t node;
    uint32_t network;
};

// A service's reference to its registry entry; NULL while unregistered.
typedef nbp_entry_t *nbp_handle_t;
typedef void (*nbp_reply_fn)(void *user, const nbp_entry_info_t *info);

// Registers (a NULL *handle) or replaces in place: 0 or -1.
int nbp_register_entity(nbp_handle_t *handle, const nbp_entity_t *entity);
// Object and type in zone "*" on node $21, network 0.
int nbp_register(nbp_handle_t *handle, const char *object, const char *type, uint8_t socket);
// Checks the name (label as in atalk_name_check) and, when publish is set,
// registers it; the reason goes into message.
int nbp_register_checked(nbp_handle_t *handle, const char *label, const char *object,
                         const char *type, uint8_t socket, bool publish, char *message,
                         size_t size);
void nbp_unregister(nbp_handle_t *handle);
// 0, or -1 with the reason in message.
int atalk_name_check(const char *label, const char *name, char *message, size_t size);
// Broadcasts a lookup from socket; callback(user, info) for every tuple of
// every reply with its id until another lookup replaces it. 0 or -1.
int nbp_lookup(const char *object, const char *type, const char *zone, uint8_t socket,
               nbp_reply_fn callback, void *user);

int nbp_registry_size(void);
bool nbp_entry_used(int index);
bool nbp_entry_get(int index, nbp_entry_info_t *out);

bool nbp_name_match(const uint8_t *name, size_t n, const uint8_t *pattern, size_t m);
// An inbound NBP datagram (from DDP).
void nbp_input(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data,
               size_t length);
