// The fork commands: the requests of FPOpenFork, FPRead, FPWrite and their
// kin checked and handed to the open-fork layer.
#include <algorithm>
#include <sys/stat.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_file_commands.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"

namespace {

// The first three mask the flag byte at body[0], where 0x80 picks the resource fork in an open but
// means counting from the fork's end in a write or a lock, hence two names for one bit.
constexpr uint8_t kResourceFork = 0x80;
constexpr uint8_t kFromEnd = 0x80;
constexpr uint8_t kUnlock = 0x01;
constexpr uint16_t kWriteInhibit = 0x0020;
constexpr uint16_t kDataLengthBit = 0x0200;
constexpr uint16_t kResourceLengthBit = 0x0400;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The minimum sizes tested in the commands count one byte more than the body holds, so a check for
// N guarantees body[0] to body[N - 2]. A block of 12 means 11 body bytes, in which a 32-bit field
// at offset 7 just fits.
int32_t block_length(const afp_request_t *r)
{
    return r->body_length + 1;
}

// The fork a request names at body offset 1, when it is the caller's.
afp_fork_t *request_fork(const afp_request_t *r)
{
    return afp_fork_find(afp_get_u16(r->body + 1), *r->session);
}

// FPCloseFork and FPFlushFork: a fork reference and nothing else.
int32_t with_fork(const afp_request_t *r, void (*operation)(afp_fork_t *))
{
    // Four block bytes are three body bytes, enough for the reference at offsets 1 and 2. A short
    // request and a reference that is not the caller's give the same error.
    afp_fork_t *fork = block_length(r) >= 4 ? request_fork(r) : nullptr;
    if (!fork)
        return AFP_ERR_PARAM;
    operation(fork);
    return AFP_OK;
}

afp_stats_t *server_stats(void)
{
    afp_server_t *server = afp_server_select(nullptr);
    return server ? &server->stats : nullptr;
}

}  // namespace

int32_t afp_cmd_open_fork(afp_request_t *r)
{
    // The smallest block leaves 12 body bytes: the flag at 0, the bitmap at 7, the access mode at
    // 9 and at least one byte from offset 11, where the path starts.
    if (block_length(r) < 13)
        return AFP_ERR_PARAM;
    bool rsrc = r->body[0] & kResourceFork;
    uint16_t bitmap = afp_get_u16(r->body + 7);
    uint16_t mode = afp_get_u16(r->body + 9);
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    if (int32_t rc = afp_resolve_request_path(r, 11, &vol, rel, sizeof rel, nullptr); rc != AFP_OK)
        return rc;
    struct stat st;
    if (!afp_stat_path(vol, rel, &st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (S_ISDIR(st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
    if (!afp_remote_ensure_file(vol, rel))
        return AFP_ERR_MISC;
    // The status is taken again after the call above, so the parameters packed into the reply
    // describe the file as it stands now, not as it stood at the first look.
    if (!afp_stat_path(vol, rel, &st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (!afp_host_path(vol, rel, host, sizeof host))
        return AFP_ERR_PARAM;
    afp_meta_t meta;
    // The inhibit bit counts only for an open that asks to write, and only when the metadata was
    // read and its attributes are marked valid. It bars the resource fork as well as the data
    // fork.
    if ((mode & AFP_ACCESS_WRITE) && afp_finder_info_read(host, &meta) && meta.attrs_valid &&
        (meta.attrs & kWriteInhibit))
        return AFP_ERR_ACCESS_DENIED;
    afp_fork_t *fork = nullptr;
    int status = afp_fork_open(vol->vol_id, *r->session, host, rel,
                               rsrc ? AFP_FORK_RSRC : AFP_FORK_DATA, mode, &fork);
    // The comparison leans on the numeric order of the status codes. A deny conflict passes
    // through with fork still null, for which afp_fork_refnum gives 0.
    if (status > AFP_FORK_DENY_CONFLICT)
        return afp_fork_status_result(status);
    afp_entry_of_path(vol, rel);
    afp_put_u16(r->reply, bitmap);
    afp_put_u16(r->reply + 2, afp_fork_refnum(fork));
    int end = afp_pack_params(false, vol, rel, &st, bitmap, r->reply, 4, r->reply_capacity);
    // An opened fork is already in the table and this error gives the client no reference to close
    // it by, so it would stay open with its deny modes in force. After a conflict fork is null,
    // which the close ignores.
    if (end < 0) {
        afp_fork_close(fork);
        return AFP_ERR_PARAM;
    }
    if (status == AFP_FORK_DENY_CONFLICT) {
        log_printf(afp_cat(), 2, "AFP FPOpenFork: deny conflict on '%s' (%s)", rel,
                   rsrc ? "rsrc" : "data");
        return AFP_ERR_DENY_CONFLICT;
    }
    r->reply_length = end;
    log_printf(afp_cat(), 2, "AFP FPOpenFork: vol=0x%04X %s path='%s' → ref=0x%04X reply=%d",
               vol->vol_id, rsrc ? "rsrc" : "data", rel, afp_fork_refnum(fork), end);
    return AFP_OK;
}

int32_t afp_cmd_read(afp_request_t *r)
{
    if (block_length(r) < 12)
        return AFP_ERR_PARAM;
    afp_fork_t *fork = request_fork(r);
    if (!fork)
        return AFP_ERR_PARAM;
    if (!(afp_fork_mode(fork) & AFP_ACCESS_READ))
        return AFP_ERR_ACCESS_DENIED;
    uint32_t offset = afp_get_u32(r->body + 3);
    uint32_t requested = afp_get_u32(r->body + 7);
    // Mask and newline character are optional trailing bytes, and a mask of 0 switches the scan
    // below off.
    uint8_t mask = block_length(r) >= 13 ? r->body[11] : 0;
    uint8_t newline = block_length(r) >= 14 ? r->body[12] : 0;
    // A request for nothing succeeds before the end test, even at or past the end of the fork.
    if (!requested)
        return AFP_OK;
    uint64_t length = afp_fork_length(fork);
    if (offset >= length)
        return AFP_ERR_EOF;
    // The smallest of what was asked, what is left and what the reply can hold: 512 bytes wanted
    // at offset 900 of a 1000-byte fork become 100. The test above keeps the subtraction from
    // wrapping.
    uint64_t want = std::min<uint64_t>({requested, length - offset, uint64_t(r->reply_capacity)});
    uint32_t got = 0;
    int status = afp_fork_read(fork, offset, uint32_t(want), r->reply, &got);
    if (status != AFP_FORK_OK)
        return afp_fork_status_result(status);
    // The reply ends with the first matching byte, itself included. With mask 0x7F and newline
    // 0x0D, both 0x0D and 0x8D match.
    if (mask)
        for (uint32_t i = 0; i < got; i++)
            if ((r->reply[i] & mask) == (newline & mask)) {
                got = i + 1;
                break;
            }
    if (afp_stats_t *stats = server_stats())
        stats->bytes_read += got;
    r->reply_length = int32_t(got);
    log_printf(afp_cat(), 2, "AFP FPRead: ref=0x%04X off=%u req=%u got=%u", afp_fork_refnum(fork),
               offset, requested, got);
    // End of fork is reported along with the bytes read, and only when fewer came than were asked
    // and they reach the end: 100 of 512 at offset 900 of 1000 does. A read cut short earlier by
    // the reply's capacity or a newline is a plain success.
    return got < requested && uint64_t(offset) + got >= length ? AFP_ERR_EOF : AFP_OK;
}

int32_t afp_cmd_write(afp_request_t *r)
{
    if (block_length(r) < 12)
        return AFP_ERR_PARAM;
    afp_fork_t *fork = request_fork(r);
    if (!fork)
        return AFP_ERR_PARAM;
    if (!(afp_fork_mode(fork) & AFP_ACCESS_WRITE))
        return AFP_ERR_ACCESS_DENIED;
    uint32_t requested = afp_get_u32(r->body + 7);
    if (requested && block_length(r) == 12)
        return AFP_ERR_PARAM;
    // Only bytes that arrived are written: a request for 600 in a body of 523 writes 512. The size
    // check at the top keeps the subtraction from going negative.
    uint32_t count = std::min<uint32_t>(requested, uint32_t(r->body_length - 11));
    // The offset is signed, so a write can start before the end: -10 from the end of a 100-byte
    // fork is 90. The sum is made in 64 bits and cannot overflow.
    int64_t offset = int32_t(afp_get_u32(r->body + 3));
    if (r->body[0] & kFromEnd)
        offset += int64_t(afp_fork_length(fork));
    // A negative offset names no byte of the fork, with or without the flag.
    if (offset < 0)
        return AFP_ERR_PARAM;
    // This has to come before the offset is narrowed to 32 bits for afp_fork_write, which would
    // otherwise see a wrapped value and pass its own limit test.
    if (uint64_t(offset) + count > AFP_FORK_LENGTH_MAX)
        return afp_fork_status_result(AFP_FORK_TOO_LONG);
    uint32_t wrote = 0;
    int status = afp_fork_write(fork, uint32_t(offset), r->body + 11, count, &wrote);
    if (status != AFP_FORK_OK)
        return afp_fork_status_result(status);
    if (afp_stats_t *stats = server_stats())
        stats->bytes_written += wrote;
    // The client gets the offset just past the last byte written, not the count: 20 bytes at 90
    // answer 110.
    afp_put_u32(r->reply, uint32_t(offset) + wrote);
    r->reply_length = 4;
    log_printf(afp_cat(), 2, "AFP FPWrite: ref=0x%04X off=%u req=%u wrote=%u",
               afp_fork_refnum(fork), unsigned(offset), requested, wrote);
    return AFP_OK;
}

int32_t afp_cmd_close_fork(afp_request_t *r)
{
    return with_fork(r, afp_fork_close);
}

int32_t afp_cmd_flush_fork(afp_request_t *r)
{
    return with_fork(r, afp_fork_flush);
}

int32_t afp_cmd_get_fork_parms(afp_request_t *r)
{
    afp_fork_t *fork = block_length(r) >= 6 ? request_fork(r) : nullptr;
    if (!fork)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_find_id(afp_fork_volume(fork));
    if (!vol)
        return AFP_ERR_PARAM;
    // The fork answers for the file it holds, which its path may no longer
    // name: a link moved since can lead out of the volume. A resource fork
    // holds no host file, so its path must still lead to one inside.
    const char *rel = afp_fork_path(fork);
    struct stat st;
    // The descriptor is asked first, and for a resource fork that always fails and leads on to the
    // path. A data fork whose descriptor gives no status ends here without trying the path.
    if (!afp_fork_file_stat(fork, &st) &&
        (afp_fork_kind(fork) == AFP_FORK_DATA || !afp_path_inside(vol, rel, true) ||
         !afp_stat_path(vol, rel, &st)))
        return AFP_ERR_OBJECT_NOT_FOUND;
    uint16_t bitmap = afp_get_u16(r->body + 3);
    afp_put_u16(r->reply, bitmap);
    int end = afp_pack_params(false, vol, rel, &st, bitmap, r->reply, 2, r->reply_capacity);
    if (end < 0)
        return AFP_ERR_PARAM;
    r->reply_length = end;
    return AFP_OK;
}

int32_t afp_cmd_set_fork_parms(afp_request_t *r)
{
    afp_fork_t *fork = block_length(r) >= 10 ? request_fork(r) : nullptr;
    if (!fork)
        return AFP_ERR_PARAM;
    uint16_t bitmap = afp_get_u16(r->body + 3);
    // The bitmap must equal the length bit of the fork's own kind exactly, so setting both
    // lengths, or another parameter besides, is refused.
    uint16_t wanted = afp_fork_kind(fork) == AFP_FORK_RSRC ? kResourceLengthBit : kDataLengthBit;
    if (bitmap != wanted)
        return AFP_ERR_BITMAP;
    uint32_t length = afp_get_u32(r->body + 5);
    int status = afp_fork_set_length(fork, length);
    if (status != AFP_FORK_OK)
        return afp_fork_status_result(status);
    log_printf(afp_cat(), 10, "AFP FPSetForkParms: ref=0x%04X len=%u", afp_fork_refnum(fork),
               length);
    return AFP_OK;
}

int32_t afp_cmd_byte_range_lock(afp_request_t *r)
{
    afp_fork_t *fork = block_length(r) >= 12 ? request_fork(r) : nullptr;
    if (!fork)
        return AFP_ERR_PARAM;
    bool unlock = r->body[0] & kUnlock;
    bool from_end = r->body[0] & kFromEnd;
    // The offset is signed and the length is not. The reply carries the resolved start, so a lock
    // at -16 from the end of a 100-byte fork answers 84.
    int32_t offset = int32_t(afp_get_u32(r->body + 3));
    uint32_t length = afp_get_u32(r->body + 7);
    uint32_t start = 0;
    int status = afp_byte_range_lock(fork, unlock, from_end, offset, length, &start);
    if (status != AFP_FORK_OK)
        return afp_fork_status_result(status);
    afp_put_u32(r->reply, start);
    r->reply_length = 4;
    log_printf(afp_cat(), 10, "AFP FPByteRangeLock: ref=0x%04X %s start=%u len=%u",
               afp_fork_refnum(fork), unlock ? "unlock" : "lock", start, length);
    return AFP_OK;
}
