// The low-memory globals of the Macintosh system software by name.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/shell/debug_macos.h"

// Sorted by address. Sizes in bytes; the two 0-size rows mark regions.
// clang-format off
const lowmem_global_t lowmem_globals[] = {
    {"BusErrVct", 0x8, 4, "Bus error vector address"},
    {"ApplLimit", 0x130, 4, "Application heap limit address"},
    {"Ticks", 0x16A, 4, "System ticks since startup"},
    {"MBTicks", 0x16E, 4, "Tick count at last mouse down event"},
    {"MBState", 0x172, 1, "Current state of the mouse button"},
    {"KeyMap", 0x174, 16, "Bitmap of the keyboard state"},
    {"SysZone", 0x2A6, 4, "Pointer to the system heap zone"},
    {"ApplZone", 0x2AA, 4, "Pointer to the application heap zone"},
    {"ROMBase", 0x2AE, 4, "Base address of the ROM"},
    {"FileVars", 0x340, 184, "File system variables"},
    {"MTemp", 0x828, 4, "Raw mouse location from interrupts"},
    {"RawMouse", 0x82C, 4, "Un-jerked mouse coordinates"},
    {"Mouse", 0x830, 4, "Processed mouse coordinates"},
    {"CrsrNew", 0x8CE, 1, "Flag indicating cursor has changed"},
    {"CrsrCouple", 0x8CF, 1, "Flag for cursor coupled to mouse"},
    {"CurrentA5", 0x904, 4, "Pointer to current A5 world"},
    {"CurStackBase", 0x908, 4, "Pointer to current stack base"},
    {"CurApName", 0x910, 32, "Name of the current application"},
    {"ScrapEnd", 0x980, 0, "End of the scrap variables"},
    {"TimeSCSIDB", 0xB24, 4, "SCSI bus timing constant"},
    {"SEVarBase", 0xC30, 0, "Start of the system error handler's variables"},
    {"TimeSCSIDB", 0xDA6, 4, "SCSI bus timing constant"},
    {"LastTxGDevice", 0xDC4, 4, "Cached GDevice for text measuring"},
};
// clang-format on

const size_t lowmem_global_count = std::size(lowmem_globals);
// Row numbers of lowmem_globals in name order. The table itself stays in address order, and
// lookups go through this index.
uint16_t lowmem_index[std::size(lowmem_globals)];

namespace {

const lowmem_global_t *const rows = lowmem_globals;

static_assert(std::size(lowmem_globals) <= 0x10000, "row numbers are 16-bit");

// Equal names are ordered by row number, which makes the order fully determined. TimeSCSIDB has
// two rows, at 0xB24 and 0xDA6, and the one at 0xB24 sorts first.
bool name_less(uint16_t a, uint16_t b)
{
    int order = std::strcmp(rows[a].name, rows[b].name);
    return order < 0 || (order == 0 && a < b);
}

// Sorts the index before main runs, so every lookup finds it ready.
struct index_initialiser {
    index_initialiser() { lowmem_index_init(); }
} initialiser;

}  // namespace

// Refills the index with 0, 1, 2 and so on before sorting, so calling it again gives the same
// result.
void lowmem_index_init(void)
{
    for (size_t i = 0; i < lowmem_global_count; i++)
        lowmem_index[i] = (uint16_t)i;
    std::sort(lowmem_index, lowmem_index + lowmem_global_count, name_less);
}

// Binary search by exact, case-sensitive name. Answers a pointer into the table, or null for a
// null or unknown name.
const lowmem_global_t *lowmem_lookup(const char *name)
{
    if (!name)
        return nullptr;
    const uint16_t *begin = lowmem_index, *end = lowmem_index + lowmem_global_count;
    // lower_bound stops at the first row whose name is not below the key, so a name with two rows
    // always resolves to the earlier one: TimeSCSIDB gives 0xB24.
    const uint16_t *at = std::lower_bound(begin, end, name, [](uint16_t row, const char *key) {
        return std::strcmp(rows[row].name, key) < 0;
    });
    // The position found may be the end, or the next greater name when the key is absent, so the
    // name is compared once more.
    return at != end && std::strcmp(rows[*at].name, name) == 0 ? &rows[*at] : nullptr;
}
