// Stand-ins for the service modules that the network and each stack create
// beyond ASP (atalk_modules.h): each module record and per-stack state is an
// empty allocation and their hooks do nothing. Whoever builds a module
// removes its lines here.
#include <cstdlib>

#include "core/network/appletalk.h"
#include "core/network/atalk_modules.h"

struct aevt_t {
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

}  // namespace

aevt_t *aevt_create(void)
{
    static aevt_t aevt;
    return &aevt;
}

aevt_state_t *aevt_state_create(void)
{
    return make<aevt_state_t>();
}
void aevt_state_delete(aevt_state_t *state)
{
    std::free(state);
}

void aevt_set_stack(aevt_state_t *) {}
