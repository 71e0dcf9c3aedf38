/*
 * Turns a size given as text into a byte count by means of a constant table of disk models. The
 * parser tries three readings in turn: a model name, a decimal size matched against the table,
 * then a plain or binary byte count. The table is ordered by rising capacity, and the decimal
 * search depends on that order.
 */
#include "core/storage/disk_model.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// The vendor texts are padded to their 8-character INQUIRY width.
constexpr scsi_disk_model_t models[] = {
    {"HD20SC", "MINISCRB", "8425S", "1.0", 21307392},
    {"HD20SC", " SEAGATE", "ST225N", "1.0", 21411840},
    {"HD40SC", "QUANTUM ", "Q250", "1.0", 40061952},
    {"HD80SC", "QUANTUM ", "Q280", "1.0", 80061440},
    {"HD160SC", "QUANTUM ", "ELS170S", "1.0", 177269760},
    {"HD230SC", "QUANTUM ", "LP240S GM240S01X", "6.3 ", 245427200},
    {"HD500SC", "QUANTUM ", "LPS540S", "590A", 541499392},
    {"HD1000SC", "IBM     ", "DPES-31080", "S31K", 1084489728},
};

}  // namespace

size_t disk_model_count(void)
{
    return sizeof models / sizeof models[0];
}

const scsi_disk_model_t *disk_model_at(size_t index)
{
    return index < disk_model_count() ? &models[index] : nullptr;
}

uint64_t disk_model_size_parse(const char *text)
{
    if (!text || !*text)
        return 0;
    // These rows are indexes into models, so a row inserted there shifts them. HD20SC maps to row
    // 0, which leaves row 1 out of reach by name.
    static const struct {
        const char *name;
        size_t row;
    } names[] = {{"HD20SC", 0},  {"HD40SC", 2},  {"HD80SC", 3},  {"HD160SC", 4},
                 {"HD230SC", 5}, {"HD500SC", 6}, {"HD1000SC", 7}};
    for (const auto &n : names)
        if (strcasecmp(text, n.name) == 0)
            return models[n.row].size;
    // strtoull would also take leading blanks and a sign, so "-1" would come back as a huge
    // number; a leading digit is required instead.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    errno = 0;
    char *end = nullptr;
    unsigned long long number = std::strtoull(text, &end, 10);
    if (errno || number == 0)
        return 0;
    uint64_t decimal = 0;
    if (strcasecmp(end, "mb") == 0)
        decimal = 1000000;
    else if (strcasecmp(end, "gb") == 0)
        decimal = 1000000000;
    if (decimal) {
        // Decimal sizes name a drive: the smallest model that holds them.
        if (number > UINT64_MAX / decimal)
            return 0;
        // First fit is smallest fit because of the row order: "22mb" passes both 21 MB rows and
        // returns 40061952, while "2gb" fits none and returns 0.
        for (const scsi_disk_model_t &m : models)
            if (m.size >= number * decimal)
                return m.size;
        return 0;
    }
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k')
        unit = 1024, end++;
    else if (*end == 'M' || *end == 'm')
        unit = 1024 * 1024, end++;
    if (*end || number > UINT64_MAX / unit)
        return 0;
    return number * unit;
}
