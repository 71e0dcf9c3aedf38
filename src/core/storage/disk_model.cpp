#include "core/storage/disk_model.h"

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
