// The Lisa's floppy controller at the level the 68000 meets it: 1024 bytes
// of shared memory on the odd addresses of a 2 KB window, a command byte the
// controller takes, whole-sector reads and writes (512 data bytes and 12 tag
// bytes) against the disk image, an interrupt status with its mask, and the
// 64 bytes of battery-backed parameter memory that live in the same shared
// memory.
//
// Engine thread only; every call accepts a NULL controller.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct image_t;
struct scheduler_t;

constexpr int LISA_FDC_SHARED_BYTES = 1024;
constexpr uint32_t LISA_FDC_WINDOW = 0x800;
constexpr int LISA_FDC_PRAM_BYTES = 64;
constexpr int LISA_FDC_REMEMBERED = 8;

// Shared-memory bytes the controller uses.
enum : int {
    LISA_FDC_COMMAND = 0x00,
    LISA_FDC_FUNCTION = 0x01,  // of command $81; the mask bits of $86 / $87
    LISA_FDC_DRIVE = 0x02,
    LISA_FDC_SIDE = 0x03,
    LISA_FDC_SECTOR = 0x04,
    LISA_FDC_TRACK = 0x05,
    LISA_FDC_SCRATCH = 0x06,  // cleared by command $84
    LISA_FDC_STATUS = 0x08,
    LISA_FDC_SIDES = 0x0A,
    LISA_FDC_ROM_VERSION = 0x18,
    LISA_FDC_DISK_IN = 0x20,
    LISA_FDC_MASK = 0x2C,
    LISA_FDC_INT_STATUS = 0x2F,
    LISA_FDC_PRAM = 0xC0,
    LISA_FDC_TAGS = 0x1F4,
    LISA_FDC_DATA = 0x200,
};

// Command status codes.
enum : uint8_t {
    LISA_FDC_OK = 0x00,
    LISA_FDC_NO_DISK = 0x07,
    LISA_FDC_BAD_SECTOR = 0x17,
    LISA_FDC_WRITE_FAILED = 0x18,
    LISA_FDC_WRITE_PROTECTED = 0x20,
};

typedef void (*lisa_fdc_irq_fn)(void *user, int level);

struct lisa_fdc_t {
    scheduler_t *scheduler;
    lisa_fdc_irq_fn irq;
    void *irq_user;
    uint8_t irq_level;
    image_t *image;  // owned by the machine's image table
    int32_t sides;
    image_t *remembered[LISA_FDC_REMEMBERED];
    int remembered_count;
    uint8_t shared[LISA_FDC_SHARED_BYTES];
};

// A controller with an empty drive, the parameter memory seeded for booting
// from the floppy and the interrupt mask $88; with a stream, the one saved
// there (its disk looked up in images). NULL when memory runs out.
lisa_fdc_t *lisa_fdc_create(scheduler_t *scheduler, lisa_fdc_irq_fn irq, void *user,
                            checkpoint_t *stream, const config_image_table_t *images);
// The checkpoint part "lisa_fdc".
void lisa_fdc_save(lisa_fdc_t *fdc, checkpoint_t *stream);
void lisa_fdc_free(lisa_fdc_t *fdc);

void lisa_fdc_set_rom_version(lisa_fdc_t *fdc, uint8_t version);
// Clamps the disk and raises the insert interrupt. A host file inserted
// again brings back the image the drive first held for it.
void lisa_fdc_insert(lisa_fdc_t *fdc, image_t *image);
// The drive lets go of its disk (which stays in the machine's image table).
void lisa_fdc_eject(lisa_fdc_t *fdc);
bool lisa_fdc_present(const lisa_fdc_t *fdc);
image_t *lisa_fdc_image(const lisa_fdc_t *fdc);
// Drives the interrupt line again (after a restore).
void lisa_fdc_redrive(lisa_fdc_t *fdc);

// The window's handlers: offsets 0..$7FF, big-endian, shared byte i at 2i+1.
uint8_t lisa_fdc_read8(lisa_fdc_t *fdc, uint32_t offset);
uint16_t lisa_fdc_read16(lisa_fdc_t *fdc, uint32_t offset);
uint32_t lisa_fdc_read32(lisa_fdc_t *fdc, uint32_t offset);
void lisa_fdc_write8(lisa_fdc_t *fdc, uint32_t offset, uint8_t value);
void lisa_fdc_write16(lisa_fdc_t *fdc, uint32_t offset, uint16_t value);
void lisa_fdc_write32(lisa_fdc_t *fdc, uint32_t offset, uint32_t value);

// Parameter memory: seeded with the boot volume (0..15), a checksum that
// verifies or one that does not, and optionally the installer's device
// table; saved to and loaded from a 64-byte host file.
void lisa_fdc_pram_init(lisa_fdc_t *fdc, int boot_volume, bool valid, bool installer_table);
// The save is made whole under a temporary before it takes the name; a
// failure says why in message.
bool lisa_fdc_pram_save(const lisa_fdc_t *fdc, const char *path, char *message = nullptr,
                        size_t size = 0);
// False when fewer than 64 bytes came; those that did are in place.
bool lisa_fdc_pram_load(lisa_fdc_t *fdc, const char *path);
// The rotate-add sum over the first count big-endian words of bytes.
uint16_t lisa_fdc_pram_sum(const uint8_t *bytes, int count);
