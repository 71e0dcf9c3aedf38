// Stand-ins for the debugger services of debug_services.h, as far as the
// machine layer needs them before the debugger exists.
#include "core/shell/debug_services.h"

#include <cstdarg>
#include <cstdio>

#include "core/cpu/cpu_debug_ops.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
#include "core/system.h"

namespace {

uint32_t peek_global(uint32_t address)
{
    return memory_peek_32(debug_phys_addr(address));
}

}  // namespace

uint32_t debug_phys_addr(uint32_t address)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (!ops || !ops->translate_data_forced)
        return address;
    int valid = 1;
    uint32_t physical = ops->translate_data_forced(ops->cpu, address, &valid);
    return valid ? physical : address;
}

bool debug_mac_active(void)
{
    if (lisa_mmu_current())
        return lisa_mmu_mac_env();
    config_t *m = system_config_peek();
    memory_t *map = m ? m->memory : nullptr;
    const uint8_t *rom = memory_rom_ptr(map);
    uint32_t rom_size = memory_rom_size(map);
    if (!rom || rom_size < 4)
        return false;
    uint32_t rom_base = peek_global(0x2AE);
    uint32_t rom_first = (uint32_t)rom[0] << 24 | (uint32_t)rom[1] << 16 | rom[2] << 8 | rom[3];
    if (rom_base == 0 || peek_global(rom_base) != rom_first)
        return false;
    if (m->is_ppc)
        return true;
    uint32_t mask = rom_base < 0x1000000 ? 0xFFFFFFu : 0xFFFFFFFFu;
    uint32_t vector = peek_global(0x28) & mask;
    uint32_t sys_zone = peek_global(0x2A6) & mask;
    uint32_t appl_zone = peek_global(0x2AA) & mask;
    if (sys_zone < appl_zone && vector >= sys_zone && vector < appl_zone)
        return true;
    return vector - (rom_base & mask) < rom_size;
}

void debug_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fflush(stdout);
}

void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
{
    std::fputs("============= UNIMPLEMENTED =============\n", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n  at %s:%d in %s()\n", file ? file : "?", line,
                 function ? function : "?");
}
