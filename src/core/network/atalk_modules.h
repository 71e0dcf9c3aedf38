// The service modules the network record creates and every stack points at,
// beyond ASP: the AFP server, the LaserWriter's PAP, ADSP, the PPC Toolbox,
// Apple events and the ImageWriter's PAP service. The network and stack call
// their hooks in fixed orders (appletalk.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/ddp.h"

struct atalk_stack_t;
struct afp_server_t;
struct pap_printer_t;
struct adsp_t;
struct ppc_module_t;
struct aevt_module_t;
struct afp_stack_state_t;
struct pap_state_t;
struct adsp_state_t;
struct adsp_endpoint_t;
struct ppc_state_t;
struct aevt_state_t;

afp_server_t *afp_server_create(void);
pap_printer_t *pap_printer_create(void);
adsp_t *adsp_create(void);
ppc_module_t *ppctoolbox_create(void);
aevt_module_t *aevt_create(void);
void iwpap_register(void);

afp_stack_state_t *afp_stack_state_create(void);
void afp_stack_state_delete(afp_stack_state_t *state);
adsp_state_t *adsp_state_create(void);
void adsp_state_delete(adsp_state_t *state);
ppc_state_t *ppctoolbox_state_create(void);
void ppctoolbox_state_delete(ppc_state_t *state);
aevt_state_t *aevt_state_create(void);
void aevt_state_delete(aevt_state_t *state);
pap_state_t *pap_state_create(void);
void pap_state_delete(pap_state_t *state);

void adsp_register_events(atalk_stack_t *stack, adsp_state_t *state);
void pap_register_events(atalk_stack_t *stack, pap_state_t *state);
void iwpap_register_events(atalk_stack_t *stack);

void afp_set_stack(afp_stack_state_t *state);
void adsp_set_stack(adsp_state_t *state);
void ppctoolbox_set_stack(ppc_state_t *state);
void aevt_set_stack(aevt_state_t *state);
void pap_set_stack(pap_state_t *state);

// The active endpoint, or NULL.
adsp_endpoint_t *adsp_state(void);
void adsp_close_all(adsp_endpoint_t *endpoint, const char *reason);
void ppctoolbox_close_all(const char *reason);
void pap_detach(void);
void iwpap_reset(void);

// An inbound ADSP datagram (DDP type 7).
void adsp_ddp_input(const ddp_header_t *record, const uint8_t *data, size_t length);
