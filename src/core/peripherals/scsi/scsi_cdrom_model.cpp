/*
 * Holds the fixed table of drive models and answers lookups in it by id or by INQUIRY identity.
 * Rows share three mechanisms, which carry the INQUIRY bytes and sense codes that differ between
 * drives. The command code asks for the mechanism of a bus slot and gets one whatever the slot
 * holds, so it needs no null check. Everything here is constant, and returned pointers stay valid
 * for the whole run.
 */
#include "core/peripherals/scsi/scsi_cdrom_model.h"

#include <cstring>

#include "core/peripherals/scsi/scsi_bus.h"

namespace {

constexpr scsi_cdrom_mechanism_t sony_scsi1 = {"sony-scsi1", 1, 1, 0x00, 0xB0, 0x00, 0x80, 0x00};
constexpr scsi_cdrom_mechanism_t sony_scsi2_caddy = {
    "sony-scsi2-caddy", 2, 1, 0x18, 0xB0, 0x00, 0x80, 0x00};
constexpr scsi_cdrom_mechanism_t apple_scsi2_tray = {
    "apple-scsi2-tray", 2, 2, 0x18, 0x3A, 0x00, 0x53, 0x02};

}  // namespace

// Rows must stay in the order of the header's enum, whose values index this table.
const scsi_cdrom_model_t scsi_cdrom_models[SCSI_CDROM_MODEL_COUNT] = {
    {"applecd", "AppleCD SC Plus", "SONY", "CD-ROM CDU-8002", "1.8g", 2048, &sony_scsi1},
    {"applecd300i", "AppleCD 300i", "SONY", "CD-ROM CDU-8003A", "1.9a", 2048, &sony_scsi2_caddy},
    {"applecd300iplus", "AppleCD 300i Plus", "MATSHITA", "CD-ROM CR-8004A", "2.0a", 2048,
     &apple_scsi2_tray},
    {"applecd600i", "AppleCD 600i", "MATSHITA", "CD-ROM CR-8005A", "4.0i", 2048, &apple_scsi2_tray},
    {"applecd600i-sony", "AppleCD 600i (Sony)", "SONY", "CD-ROM CDU-8005", "1.0j", 2048,
     &apple_scsi2_tray},
    {"applecd1200i", "AppleCD 1200i", "MATSHITA", "CD-ROM CR-8008", "8.0h", 2048,
     &apple_scsi2_tray},
    {"applecd1600i", "AppleCD 1600i", "MATSHITA", "CD-ROM CR-8012", "1.0g", 2048,
     &apple_scsi2_tray},
    {"applecd24x", "AppleCD 24X", "MATSHITA", "CD-ROM CR-8024", "2.0e", 2048, &apple_scsi2_tray},
};

const scsi_cdrom_model_t *scsi_cdrom_model_find(const char *id)
{
    if (!id)
        return nullptr;
    for (const scsi_cdrom_model_t &row : scsi_cdrom_models)
        if (std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

namespace {

// Equal when trailing spaces are ignored on both sides.
bool same_text(const char *a, const char *b)
{
    // Trimming lets an INQUIRY field padded with spaces match the unpadded table text: "SONY    "
    // equals "SONY". Leading spaces and case still count.
    size_t la = std::strlen(a), lb = std::strlen(b);
    while (la && a[la - 1] == ' ')
        la--;
    while (lb && b[lb - 1] == ' ')
        lb--;
    return la == lb && std::memcmp(a, b, la) == 0;
}

}  // namespace

const scsi_cdrom_model_t *scsi_cdrom_model_lookup(const char *vendor, const char *product,
                                                  const char *revision)
{
    if (!vendor || !product || !revision)
        return nullptr;
    for (const scsi_cdrom_model_t &row : scsi_cdrom_models)
        if (same_text(row.vendor, vendor) && same_text(row.product, product) &&
            same_text(row.revision, revision))
            return &row;
    return nullptr;
}

const scsi_cdrom_mechanism_t *scsi_cdrom_mechanism(const scsi_t *bus, int id)
{
    const scsi_cdrom_model_t *row = scsi_cdrom_model_at(bus, id);
    // The fallback also covers a row without a mechanism.
    return row && row->mechanism ? row->mechanism : &sony_scsi1;
}
