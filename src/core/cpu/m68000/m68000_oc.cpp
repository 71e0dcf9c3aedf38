// Registration of the opcode-class handlers: ids by display name, and the
// class files' fill functions in one place.
#include "core/cpu/m68000/m68000_oc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/predecode_ids.h"

uint16_t m68000_oc_id(const char *name)
{
    for (uint32_t id = M68K_HANDLER_GENERIC_FIRST; id <= M68K_HANDLER_GENERIC_LAST; id++)
        if (std::strcmp(m68k_handler_name(id), name) == 0)
            return (uint16_t)id;
    std::fprintf(stderr, "m68000: no opcode class named %s\n", name);
    std::abort();
}

pdx_handler_t m68000_oc_set(pdx_handler_t *table, const char *name, pdx_handler_t handler)
{
    pdx_handler_t &slot = table[m68000_oc_id(name)];
    pdx_handler_t replaced = slot;
    slot = handler;
    return replaced;
}

void m68000_oc_register(pdx_handler_t *table)
{
    m68000_oc_register_alu(table);
    m68000_oc_register_move(table);
    m68000_oc_register_bit(table);
    m68000_oc_register_flow(table);
    m68000_oc_register_shift(table);
}
