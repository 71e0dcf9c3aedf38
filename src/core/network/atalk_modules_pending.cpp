// Stand-ins for the service modules that the network and each stack create
// beyond ASP (atalk_modules.h): each module record and per-stack state is an
// empty allocation, their hooks do nothing, and an ADSP datagram finds no
// connection end and is dropped as unhandled. Whoever builds a module
// removes its lines here.
#include <cstdlib>

#include "core/network/appletalk.h"
#include "core/network/atalk_modules.h"

struct pap_printer_t {
    int unused;
};
struct adsp_t {
    int unused;
};
struct ppctoolbox_t {
    int unused;
};
struct aevt_t {
    int unused;
};
struct pap_state_t {
    int unused;
};
struct adsp_state_t {
    int unused;
};
struct ppctoolbox_state_t {
    int unused;
};
struct aevt_state_t {
    int unused;
};

namespace {

template <typename T>
T *make()
{
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

adsp_state_t *current_adsp;

}  // namespace

pap_printer_t *pap_printer_create(void)
{
    static pap_printer_t printer;
    return &printer;
}
adsp_t *adsp_create(void)
{
    static adsp_t adsp;
    return &adsp;
}
ppctoolbox_t *ppctoolbox_create(void)
{
    static ppctoolbox_t ppc;
    return &ppc;
}
aevt_t *aevt_create(void)
{
    static aevt_t aevt;
    return &aevt;
}

adsp_state_t *adsp_state_create(void)
{
    return make<adsp_state_t>();
}
void adsp_state_delete(adsp_state_t *state)
{
    std::free(state);
}
ppctoolbox_state_t *ppctoolbox_state_create(void)
{
    return make<ppctoolbox_state_t>();
}
void ppctoolbox_state_delete(ppctoolbox_state_t *state)
{
    std::free(state);
}
aevt_state_t *aevt_state_create(void)
{
    return make<aevt_state_t>();
}
void aevt_state_delete(aevt_state_t *state)
{
    std::free(state);
}
pap_state_t *pap_state_create(void)
{
    return make<pap_state_t>();
}
void pap_state_delete(pap_state_t *state)
{
    std::free(state);
}

void adsp_register_events(atalk_stack_t *, adsp_state_t *) {}
void pap_register_events(atalk_stack_t *, pap_state_t *) {}

void adsp_set_stack(adsp_state_t *state)
{
    current_adsp = state;
}
void ppctoolbox_set_stack(ppctoolbox_state_t *) {}
void aevt_set_stack(aevt_state_t *) {}
void pap_set_stack(pap_state_t *) {}

adsp_state_t *adsp_state(void)
{
    return current_adsp;
}
void adsp_close_all(adsp_state_t *, const char *) {}
void ppctoolbox_close_all(const char *) {}
void pap_detach(void) {}

void adsp_ddp_input(const ddp_header_t *record, const uint8_t *, size_t)
{
    atalk_count_drop(atalk_active_stack(), ATALK_DROP_UNHANDLED, "DDP type %02X", record->type);
}
