// Stand-ins for the calls of network_services.h. Whoever builds the stack
// or the controller removes its lines here.
//
// The machine's AppleTalk stack stands in for the host AppleTalk node on
// LocalTalk only as far as the SCC's port meets it: it installs the transmit
// hook on the machine's SCC, ignores frames shorter than an LLAP header, and
// answers within the hook the two link-level handshakes addressed to its own
// node (node STANDIN_NODE): an ENQ with an ACK and an RTS with a CTS. It
// sends nothing else, keeps no state in checkpoints and has no higher
// protocols. On EtherTalk it keeps the output an Ethernet controller
// installs and takes in nothing the controller sends.
#include <cstdint>
#include <cstdlib>

#include "core/network/appletalk.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/serial/scc_ports.h"

struct atalk_stack_t {
    scc_t *scc;
    atalk_elap_tx_fn elap_tx;
    void *elap_user;
};

namespace {

constexpr uint8_t STANDIN_NODE = 0xFE;
constexpr uint8_t LLAP_ENQ = 0x81, LLAP_ACK = 0x82, LLAP_RTS = 0x84, LLAP_CTS = 0x85;

void on_frame(void *user, const uint8_t *frame, size_t length)
{
    auto *stack = static_cast<atalk_stack_t *>(user);
    if (length < SCC_FRAME_MIN)
        return;
    uint8_t answer = frame[2] == LLAP_ENQ ? LLAP_ACK : frame[2] == LLAP_RTS ? LLAP_CTS : 0;
    if (!answer || frame[0] != STANDIN_NODE)
        return;
    const uint8_t reply[3] = {frame[1], STANDIN_NODE, answer};
    if (scc_sdlc_can_accept(stack->scc))
        scc_sdlc_send(stack->scc, reply, sizeof reply);
}

}  // namespace

atalk_stack_t *atalk_stack_init(atalk_network_t *, scheduler_t *, scc_t *scc, checkpoint_t *)
{
    if (!scc)
        return nullptr;
    auto *stack = static_cast<atalk_stack_t *>(std::calloc(1, sizeof(atalk_stack_t)));
    if (!stack) {
        log_printf(log_category_get("appletalk"), 0,
                   "Error: out of memory constructing the "
                   "AppleTalk stack");
        return nullptr;
    }
    stack->scc = scc;
    scc_set_sdlc_tx_hook(scc, on_frame, stack);
    return stack;
}

void atalk_stack_delete(atalk_stack_t *stack)
{
    if (!stack)
        return;
    scc_set_sdlc_tx_hook(stack->scc, nullptr, nullptr);
    std::free(stack);
}

void atalk_stack_checkpoint(atalk_stack_t *, checkpoint_t *) {}
void sonic_checkpoint(sonic_t *, checkpoint_t *) {}

void atalk_set_elap_tx(atalk_stack_t *stack, atalk_elap_tx_fn fn, void *user)
{
    if (!stack)
        return;
    stack->elap_tx = fn;
    stack->elap_user = user;
}

void elap_receive(atalk_stack_t *, const uint8_t *, size_t) {}

// No SONIC exists yet: the boards run without one, their window reading 0.
sonic_t *sonic_init(checkpoint_t *)
{
    return nullptr;
}
void sonic_delete(sonic_t *) {}
void sonic_set_irq_callback(sonic_t *, void (*)(void *, int), void *) {}
void sonic_set_memport(sonic_t *, const sonic_memport_t *) {}
uint16_t sonic_read(sonic_t *, int)
{
    return 0;
}
void sonic_write(sonic_t *, int, uint16_t) {}
