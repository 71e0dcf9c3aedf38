/*
 * Answers a host's block reads and writes from a disk image, one port byte at a time. Edges on the
 * CMD strobe open and close handshakes, and the closing edge picks the next state from the host's
 * reply. The port handlers then move command, data or status bytes through one shared buffer, with
 * position and length marking the progress. The sixth command byte fetches a read or prepares a
 * write, and a scheduler event ends the busy time before read data. Save and restore carry this
 * state in a fixed block after the image reference.
 */
#include "machines/lisa/profile.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "machines/lisa/lisa_images.h"

namespace {

constexpr uint64_t kSeekCycles = 24000;  // busy between the read handshake and the data
constexpr uint8_t kConfirm = 0x55;

log_category_t *profile_log(void)
{
    static log_category_t *cat = log_category_get("profile");
    return cat;
}

// Arguments are evaluated only when the level is enabled, so they must not have side effects. The
// do/while makes one statement, which the unbraced if/else in write_block needs.
#define PROFILE_LOG(level, ...)                                                                    \
    do {                                                                                           \
        if (log_level(profile_log()) >= (level))                                                   \
            log_printf(profile_log(), (level), __VA_ARGS__);                                       \
    } while (0)

// Records the level as well as reporting it, so that a checkpoint or a redrive can repeat it.
void set_busy(lisa_profile_t *d, int busy)
{
    d->busy_level = busy ? 1 : 0;
    if (d->busy)
        d->busy(d->busy_user, busy);
}

void complete(void *owner, uint64_t)
{
    set_busy(static_cast<lisa_profile_t *>(owner), 0);
}

// PROFILE_COMMAND_TAKEN keeps cmd_asserted from replacing these two values with the ones that open
// a new command.
void expect_handshake(lisa_profile_t *d, uint8_t present, uint8_t next)
{
    d->present = present;
    d->next_state = next;
    d->state = PROFILE_COMMAND_TAKEN;
}

// Bytes 1 to 3 form a 24-bit number, high byte first: 00 01 02 gives 258.
uint32_t command_block(const lisa_profile_t *d)
{
    return (uint32_t)d->command[1] << 16 | (uint32_t)d->command[2] << 8 | d->command[3];
}

// Needs a cleared buffer, since the gaps between the fields are not written here.
void fill_device_info(lisa_profile_t *d)
{
    uint8_t *info = d->buffer + PROFILE_STATUS_BYTES;
    std::memcpy(info, "PROFILE      ", 13);
    info[16] = 0x03;
    info[17] = 0x98;
    // High byte first: 9728 blocks ($2600) become 00 26 00.
    info[18] = (uint8_t)(d->blocks >> 16);
    info[19] = (uint8_t)(d->blocks >> 8);
    info[20] = (uint8_t)d->blocks;
    info[21] = 0x02;  // 532 bytes per block
    info[22] = 0x14;
    info[23] = 0x20;
}

// Reads are carried out here in full; the handshake and seek that follow only delay bytes already
// in the buffer.
void run_command(lisa_profile_t *d)
{
    uint32_t block = command_block(d);
    // Any nonzero first byte counts as a write. Its data fills the buffer from the start, with no
    // room for status, because write_block hands the buffer itself to the image.
    if (d->command[0] != 0) {
        d->length = PROFILE_BLOCK_BYTES;
        d->position = 0;
        PROFILE_LOG(2, "cmd WRITE block %u", block);
        expect_handshake(d, 0x03, PROFILE_RECEIVE_WRITE);
        return;
    }
    std::memset(d->buffer, 0, sizeof d->buffer);
    uint8_t *data = d->buffer + PROFILE_STATUS_BYTES;
    if (block == PROFILE_INFO_BLOCK) {
        fill_device_info(d);
        PROFILE_LOG(2, "device-info: %u blocks", d->blocks);
    } else if (d->image && block < d->blocks) {
        // A short read may leave part of a block behind, so the data is cleared and the failure
        // shows in the first status byte.
        if (image_read_blocks(d->image, block, data, 1) < (size_t)PROFILE_BLOCK_BYTES) {
            std::memset(data, 0, PROFILE_BLOCK_BYTES);
            d->buffer[0] = 0x09;
            PROFILE_LOG(1, "read block %u: unreadable in the image; CRC error status", block);
        }
    } else {
        d->buffer[1] = 0x02;
        PROFILE_LOG(1, "read block %u out of range (%u blocks)", block, d->blocks);
    }
    // Status and data go out as one run of 536 bytes (4 + 532), also after an error.
    d->length = (int)sizeof d->buffer;
    d->position = 0;
    PROFILE_LOG(2, "cmd READ block %u", block);
    expect_handshake(d, 0x02, PROFILE_SEND_READ);
}

// Runs once the last data byte is in. The block number is still there, because command is filled
// only in PROFILE_COMMAND.
void write_block(lisa_profile_t *d)
{
    uint32_t block = command_block(d);
    if (block == PROFILE_INFO_BLOCK) {
        PROFILE_LOG(1, "ignoring write to device-info block");
    } else if (d->image && block < d->blocks) {
        if (image_write_blocks(d->image, block, d->buffer, 1) < (size_t)PROFILE_BLOCK_BYTES)
            PROFILE_LOG(0, "Error: write block %u failed in the image", block);
        else
            PROFILE_LOG(2, "wrote block %u", block);
    } else {
        PROFILE_LOG(1, "write block %u out of range (%u blocks)", block, d->blocks);
    }
}

void cmd_asserted(lisa_profile_t *d)
{
    // After a command or a complete write, the state byte and follow-up are already set and must
    // survive. From any other state, CMD opens a new command and abandons what was under way.
    if (d->state != PROFILE_COMMAND_TAKEN && d->state != PROFILE_WRITE_DONE) {
        d->present = 0x01;
        d->next_state = PROFILE_COMMAND;
    }
    d->state = PROFILE_HANDSHAKE;
    set_busy(d, 1);
    PROFILE_LOG(3, "CMD/ asserted, present state $%02x", d->present);
}

void cmd_released(lisa_profile_t *d)
{
    PROFILE_LOG(3, "CMD/ deasserted, reply $%02x", d->reply);
    if (d->state == PROFILE_HANDSHAKE && d->reply == kConfirm &&
        d->next_state == PROFILE_SEND_READ) {
        // The drive seeks before the read data is ready: busy until then.
        d->state = PROFILE_SEND_READ;
        d->position = 0;
        // Keeps a single completion pending; one left from an earlier read would release BSY too
        // soon.
        scheduler_cancel(d->scheduler, complete, d);
        scheduler_schedule(d->scheduler, complete, d, 0, kSeekCycles, 0, false);
        return;
    }
    set_busy(d, 0);
    if (d->state != PROFILE_HANDSHAKE)
        return;
    if (d->reply != kConfirm) {
        d->state = PROFILE_IDLE;
        return;
    }
    d->state = d->next_state;
    if (d->state == PROFILE_COMMAND) {
        d->command_count = 0;
    } else if (d->state == PROFILE_RECEIVE_WRITE) {
        d->length = PROFILE_BLOCK_BYTES;
        d->position = 0;
    } else if (d->state == PROFILE_SEND_WRITE_STATUS) {
        // The buffer still starts with the block just written, so these bytes are cleared to form
        // the status.
        std::memset(d->buffer, 0, PROFILE_STATUS_BYTES);
        d->length = PROFILE_STATUS_BYTES;
        d->position = 0;
    }
}

// The protocol state in a checkpoint: one block of fixed layout.
constexpr size_t kStateBytes = 6 + 6 + 4 + (PROFILE_STATUS_BYTES + PROFILE_BLOCK_BYTES) + 4 + 4;

// Low byte first on any machine: 536 ($218) is stored as 18 02 00 00.
void put32(uint8_t *p, int32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

int32_t get32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

// Bytes 0-5 hold the small fields, 6-11 the command, 12-15 its count, 16-551 the buffer, 552-555
// length and 556-559 position. load_state relies on these offsets, so change both together with
// kStateBytes.
void save_state(const lisa_profile_t *d, checkpoint_t *stream)
{
    uint8_t b[kStateBytes] = {};
    uint8_t *p = b;
    *p++ = d->state;
    *p++ = d->strobe_wait;
    *p++ = d->present;
    *p++ = d->next_state;
    *p++ = d->reply;
    *p++ = d->busy_level;
    std::memcpy(p, d->command, 6);
    p += 6;
    put32(p, d->command_count);
    p += 4;
    std::memcpy(p, d->buffer, sizeof d->buffer);
    p += sizeof d->buffer;
    put32(p, d->length);
    put32(p + 4, d->position);
    ckpt_write(stream, b, sizeof b, "profile_state", __FILE__, __LINE__);
}

// False (nothing changed) when the block does not hold a state the drive
// can be in.
bool load_state(lisa_profile_t *d, checkpoint_t *stream)
{
    uint8_t b[kStateBytes] = {};
    ckpt_read(stream, b, sizeof b, "profile_state", __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return false;
    const uint8_t *p = b + 12;
    int32_t count = get32(p);
    const uint8_t *buffer = p + 4;
    int32_t length = get32(buffer + sizeof d->buffer);
    int32_t position = get32(buffer + sizeof d->buffer + 4);
    // These values select a state or index the arrays, so they are checked before any field is
    // assigned. A count of 6 or a position equal to length is valid: it means full or finished.
    if (b[0] > PROFILE_SEND_WRITE_STATUS || b[3] > PROFILE_SEND_WRITE_STATUS || b[1] > 1 ||
        count < 0 || count > 6 || length < 0 || length > (int32_t)sizeof d->buffer ||
        position < 0 || position > length)
        return false;
    d->state = b[0];
    d->strobe_wait = b[1];
    d->present = b[2];
    d->next_state = b[3];
    d->reply = b[4];
    d->busy_level = b[5] ? 1 : 0;
    std::memcpy(d->command, b + 6, 6);
    d->command_count = count;
    std::memcpy(d->buffer, buffer, sizeof d->buffer);
    d->length = length;
    d->position = position;
    return true;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

lisa_profile_t *lisa_profile_create(scheduler_t *scheduler, lisa_profile_busy_fn busy, void *user,
                                    checkpoint_t *stream, const config_image_table_t *images)
{
    // The zeroed memory is a valid start: PROFILE_IDLE is 0, and strobe_wait 0 waits for CMD to go
    // low.
    auto *d = static_cast<lisa_profile_t *>(std::calloc(1, sizeof(lisa_profile_t)));
    if (!d) {
        PROFILE_LOG(0, "Error: out of memory constructing the ProFile");
        return nullptr;
    }
    d->busy = busy;
    d->busy_user = user;
    d->scheduler = scheduler;
    scheduler_register_event_type(scheduler, "lisa_profile", d, "complete", complete);
    if (stream) {
        image_list_t list = lisa_image_list(images);
        image_t *image = image_ref_restore(stream, &list, "ProFile", nullptr);
        if (image)
            lisa_profile_attach(d, image);
        // Copied after the attach, so it already holds this run's pointers, image and block count;
        // a rejected block then leaves the drive untouched.
        lisa_profile_t state = *d;
        if (load_state(&state, stream)) {
            // Without an image the block has still been read from the stream, but its state is
            // dropped and the drive stays idle.
            if (d->image) {
                *d = state;
                // The reset inside the attach released BSY, so the restored level is driven again.
                set_busy(d, d->busy_level);
            }
        } else if (!ckpt_failed(stream)) {
            PROFILE_LOG(0, "Error: the checkpoint's ProFile state is not one the drive can be "
                           "in; refusing the restore");
            ckpt_fail(stream);
        }
    }
    return d;
}

void lisa_profile_save(lisa_profile_t *drive, checkpoint_t *stream)
{
    if (!drive)
        return;
    // lisa_profile_create reads the two parts back in this order.
    image_ref_save(stream, drive->image);
    save_state(drive, stream);
}

void lisa_profile_redrive(lisa_profile_t *drive)
{
    if (drive)
        set_busy(drive, drive->busy_level);
}

void lisa_profile_free(lisa_profile_t *drive)
{
    if (!drive)
        return;
    // Must precede the free, as the drive is the source of the scheduler's events. The image is
    // not released here.
    scheduler_forget_source(drive->scheduler, drive);
    std::free(drive);
}

bool lisa_profile_attach(lisa_profile_t *drive, image_t *image)
{
    if (!drive || !image || drive->image)
        return false;
    drive->image = image;
    // The limit for block numbers; the division drops a partial sector at the end.
    drive->blocks = (uint32_t)(image_raw_size(image) / IMAGE_SECTOR_SIZE);
    lisa_profile_reset(drive);
    PROFILE_LOG(2, "attach (transferred handle, %u blocks)", drive->blocks);
    return true;
}

image_t *lisa_profile_detach(lisa_profile_t *drive)
{
    if (!drive)
        return nullptr;
    // A completion still pending would otherwise drive BSY after the disk is gone.
    scheduler_cancel(drive->scheduler, complete, drive);
    image_t *image = drive->image;
    drive->image = nullptr;
    drive->blocks = 0;
    return image;
}

bool lisa_profile_present(const lisa_profile_t *drive)
{
    return drive && drive->image;
}

image_t *lisa_profile_image(const lisa_profile_t *drive)
{
    return drive ? drive->image : nullptr;
}

// present and next_state can stay as they are: from idle, the next CMD sets both.
void lisa_profile_reset(lisa_profile_t *drive)
{
    if (!drive)
        return;
    scheduler_cancel(drive->scheduler, complete, drive);
    drive->state = PROFILE_IDLE;
    drive->strobe_wait = 0;
    drive->command_count = 0;
    drive->position = 0;
    set_busy(drive, 0);
    PROFILE_LOG(2, "controller reset");
}

// ---- The parallel port --------------------------------------------------------------

void lisa_profile_strobe(lisa_profile_t *drive, uint8_t port_b)
{
    if (!drive || !drive->image)
        return;
    // Reacts to one level, then waits for the other, so repeated port B writes with CMD unchanged
    // do nothing. With strobe_wait 0, $EF (bit 4 clear) opens a handshake; $FF then closes it.
    int cmd = (port_b >> 4) & 1;
    if (cmd != drive->strobe_wait)
        return;
    drive->strobe_wait = (uint8_t)(cmd ^ 1);
    if (cmd == 0)
        cmd_asserted(drive);
    else
        cmd_released(drive);
}

uint8_t lisa_profile_port_in(lisa_profile_t *drive, int handshake)
{
    if (!drive || !drive->image)
        return 0xFF;
    // Shown on either kind of access, and nothing advances, so the host may read it repeatedly.
    if (drive->state == PROFILE_HANDSHAKE)
        return drive->present;
    if (!handshake)
        return 0xFF;
    bool sending = drive->state == PROFILE_SEND_READ || drive->state == PROFILE_SEND_WRITE_STATUS;
    if (!sending || drive->position >= drive->length)
        return 0xFF;
    // Only this read moves a transfer on. The last status byte of a write returns the drive to
    // idle; after read data it stays in PROFILE_SEND_READ and answers $FF.
    uint8_t byte = drive->buffer[drive->position++];
    if (drive->state == PROFILE_SEND_WRITE_STATUS && drive->position == drive->length)
        drive->state = PROFILE_IDLE;
    return byte;
}

void lisa_profile_port_out(lisa_profile_t *drive, uint8_t byte, int handshake)
{
    if (!drive || !drive->image)
        return;
    // Without the handshake the byte is just a reply for cmd_released to check, not transfer data.
    if (!handshake) {
        drive->reply = byte;
        return;
    }
    switch (drive->state) {
    case PROFILE_HANDSHAKE:
        drive->reply = byte;
        break;
    case PROFILE_COMMAND:
        if (drive->command_count < 6) {
            drive->command[drive->command_count++] = byte;
            // This changes the state, so a seventh byte falls to the default case and is ignored.
            if (drive->command_count == 6)
                run_command(drive);
        }
        break;
    case PROFILE_RECEIVE_WRITE:
        if (drive->position < drive->length) {
            drive->buffer[drive->position++] = byte;
            if (drive->position == drive->length) {
                write_block(drive);
                drive->present = 0x06;
                drive->next_state = PROFILE_SEND_WRITE_STATUS;
                // Like PROFILE_COMMAND_TAKEN, this state makes cmd_asserted keep the two values
                // set above.
                drive->state = PROFILE_WRITE_DONE;
            }
        }
        break;
    default:
        break;
    }
}
