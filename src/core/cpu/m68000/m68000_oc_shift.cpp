// Opcode-class handlers of the shifts and rotates: the register forms with
// a count from the opcode (1-8) or from Dx (modulo 64) in each size, and the
// one-bit word forms in memory. The block predecoder gives these ids to the
// rotates through X and the memory forms; every member has its handler all
// the same, and runs the switch core's body of the opcode.
#include <cstdio>

#include "core/cpu/m68000/m68000_oc.h"

namespace {

using namespace oc;

// The seven members of a shift or rotate: by count and by register in each
// size, and the memory form.
void register_kind(pdx_handler_t *table, const char *kind)
{
    struct member {
        const char *suffix;
        pdx_handler_t handler;
    };
    static const member members[] = {
        {"B_DATA_DY", handler<shift_register<1>>}, {"W_DATA_DY", handler<shift_register<2>>},
        {"L_DATA_DY", handler<shift_register<4>>}, {"B_DX_DY", handler<shift_register<1>>},
        {"W_DX_DY", handler<shift_register<2>>},   {"L_DX_DY", handler<shift_register<4>>},
        {"W_EA", handler<shift_memory>},
    };
    for (const member &m : members) {
        char name[24];
        std::snprintf(name, sizeof name, "%s_%s", kind, m.suffix);
        m68000_oc_set(table, name, m.handler);
    }
}

}  // namespace

void m68000_oc_register_shift(pdx_handler_t *table)
{
    for (const char *kind : {"ASL", "ASR", "LSL", "LSR", "ROL", "ROR", "ROXL", "ROXR"})
        register_kind(table, kind);
}
