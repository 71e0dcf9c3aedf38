// What the Apple events service and the AppleTalk object tree use of the
// modules that are being built beside them: program linking (the PPC
// Toolbox), ADSP's object node, the LaserWriter and remote volumes. Until
// those modules exist, atalk_objects_pending.cpp stands in for them; once
// they do, this header gives way to theirs.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct obj_node_t obj_node_t;

// ---- Program linking ------------------------------------------------------------

struct ppc_session_t;

struct ppc_module_t {
    char host_port_name[97];
    uint8_t enabled;
};

// The owner's callbacks of a program-linking session; a NULL slot is skipped.
struct ppc_owner_ops_t {
    void (*opened)(void *user, ppc_session_t *session);
    void (*failed)(void *user, ppc_session_t *session, const char *reason);
    void (*message)(void *user, ppc_session_t *session, uint32_t word1, uint32_t word2,
                    uint32_t word3, const uint8_t *body, int length);
    void (*closed)(void *user, ppc_session_t *session);
};

void ppctoolbox_set_owner(const ppc_owner_ops_t *ops, void *user);
int ppctoolbox_set_port_name(const char *name, int enable, char *message, size_t size);
ppc_module_t *ppctoolbox_module(void);
bool ppctoolbox_port_enabled(void);
ppc_session_t *ppctoolbox_open_session(const char *name, const ppc_owner_ops_t *ops, void *user,
                                       char *message, size_t size);
int ppctoolbox_write(ppc_session_t *session, uint32_t word1, uint32_t word2, uint32_t word3,
                     const uint8_t *body, int length);
void ppctoolbox_session_close(ppc_session_t *session, const char *reason);
int ppctoolbox_session_state(const ppc_session_t *session);
const char *ppctoolbox_session_port(const ppc_session_t *session);
void ppctoolbox_register_objects(obj_node_t *parent);

// ---- ADSP -----------------------------------------------------------------------

void adsp_register_objects(obj_node_t *parent);

// ---- The LaserWriter ------------------------------------------------------------

struct pap_printer_stats_t {
    uint64_t jobs;
    uint64_t aborts;
    uint64_t bytes;
    uint64_t captures;
    uint64_t last_capture;
};

bool pap_printer_enabled(void);
int pap_printer_set_enabled(int value, char *message, size_t size);
const char *pap_printer_name(void);
int pap_printer_rename(const char *name, char *message, size_t size);
const char *pap_printer_status(void);
bool pap_printer_has_interpreter(void);
const pap_printer_stats_t *pap_printer_stats(void);
bool pap_printer_capture(void);
void pap_printer_set_capture(int value);
uint64_t pap_printer_documents(void);
uint64_t pap_printer_last_pages(void);
const char *pap_printer_last_outcome(void);
uint64_t pap_printer_jobs(void);
uint64_t pap_printer_permanent_jobs(void);
int pap_printer_restart(char *message, size_t size);

// ---- Remote volumes -------------------------------------------------------------

int afp_remote_add_volume(const char *server, const char *name, const char *uri, const char *cache,
                          char *message, size_t size);
int afp_remote_remove_volume(const char *server, const char *name, char *message, size_t size);
bool afp_remote_volume_at(int server, int slot, const char **name, const char **uri,
                          const char **cache);
bool afp_remote_request_at(int n, uint32_t *id, const char **op, const char **uri,
                           const char **dest);
int afp_remote_complete(uint32_t id, int status, const char *message);
uint64_t afp_remote_unpack_limit(void);
void afp_remote_set_unpack_limit(uint64_t bytes);
uint32_t afp_remote_issued(void);
uint32_t afp_remote_failed(void);
