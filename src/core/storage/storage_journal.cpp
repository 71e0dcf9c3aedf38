// The block store's undo journal: the committed contents of every block
// overwritten in place since the last commit, each entry its block number,
// its bytes and a check, appended (where the index says, never at whatever
// end the file has) and synced before the writes they guard can reach the
// delta. A journal starts with a marker entry naming the commit its
// pre-images belong to and the journal's salt, so that pre-images a failed
// cut left behind are known for another commit's, and an entry that did not
// reach the disk whole (a write-back cache lands any subset of the unsynced
// writes, in any order) ends the journal there; the commit before the
// delta's is still named by its header while its journal is kept for a
// quick checkpoint not yet in place.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/storage_internal.h"

namespace {

// The journal's first entry, when it names the commit its pre-images belong
// to: a block number no disk has, then the magic and the commit id; in the
// checked form the journal's salt follows, and the check ends it as it ends
// every entry: over the salt, the commit, the block number and the bytes, so
// that a lost entry (zeros), a torn one, or one left from another journal
// past its end never passes.
constexpr uint32_t kMarkerBlock = 0xFFFFFFFFu;
constexpr char kMarkerMagic[4] = {'T', 'Q', 'J', 'M'};  // an earlier build's, without checks
constexpr char kCheckedMagic[4] = {'T', 'Q', 'J', 'C'};
constexpr uint64_t kCheckBytes = 8;
constexpr uint64_t kScanBytes = 1u << 20;

uint64_t entry_check(uint64_t salt, uint64_t commit, const uint8_t *entry, uint64_t length)
{
    return storage_check(salt ^ (commit * 0x9E3779B97F4A7C15ull), entry, length);
}

// Ends the entry (block number and bytes, with room for the check after
// them) with its check in this journal.
void seal(const storage_t *s, uint8_t *entry)
{
    const uint64_t body = 4ull + s->block_size;
    put_le(entry + body, entry_check(s->journal_salt, s->commit_id, entry, body), 8);
}

enum class Form { none, unmarked, marked, checked };

// What the journal file holds, as read at the open.
struct scan_t {
    Form form = Form::none;
    uint64_t marker_id = 0, salt = 0;
    std::vector<uint32_t> blocks;  // of the entries that hold, in order
    bool bad_block = false, bad_check = false;
};

// The form of the journal from its first entry.
Form read_form(storage_t *s, int fd, uint64_t size, scan_t *out)
{
    const uint64_t body = 4ull + s->block_size, checked = body + kCheckBytes;
    std::vector<uint8_t> head(checked);
    const uint64_t have = std::min<uint64_t>(size, checked);
    if (have < 8 || hostfs_pread_full(fd, head.data(), have, 0) != 0)
        return Form::none;
    const bool marker = get_le(head.data(), 4) == kMarkerBlock;
    if (marker && std::memcmp(head.data() + 4, kCheckedMagic, 4) == 0) {
        out->marker_id = get_le(head.data() + 8, 8);
        out->salt = get_le(head.data() + 16, 8);
        return have == checked && get_le(head.data() + body, 8) ==
                                      entry_check(out->salt, out->marker_id, head.data(), body)
                   ? Form::checked
                   : Form::none;
    }
    // Any other form is an earlier build's, and only where the header says
    // that an earlier build left it: else it is this build's journal whose
    // marker never landed.
    if (s->header_checked || size < body)
        return Form::none;
    if (marker && std::memcmp(head.data() + 4, kMarkerMagic, 4) == 0) {
        out->marker_id = get_le(head.data() + 8, 8);
        return Form::marked;
    }
    return Form::unmarked;
}

// Reads the journal's entries up to the first that does not hold.
scan_t scan_journal(storage_t *s, int fd, uint64_t size)
{
    scan_t out;
    out.form = read_form(s, fd, size, &out);
    if (out.form == Form::none)
        return out;
    const uint64_t body = 4ull + s->block_size;
    const uint64_t entry = body + (out.form == Form::checked ? kCheckBytes : 0);
    const uint64_t count = size / entry, step = std::max<uint64_t>(1, kScanBytes / entry);
    std::vector<uint8_t> buf;
    for (uint64_t i = out.form == Form::unmarked ? 0 : 1; i < count;) {
        const uint64_t n = std::min(step, count - i);
        buf.resize(n * entry);
        if (hostfs_pread_full(fd, buf.data(), buf.size(), i * entry) != 0)
            return out;
        for (uint64_t k = 0; k < n; k++) {
            const uint8_t *p = buf.data() + k * entry;
            if (out.form == Form::checked &&
                get_le(p + body, 8) != entry_check(out.salt, out.marker_id, p, body)) {
                out.bad_check = true;
                return out;
            }
            const uint32_t block = (uint32_t)get_le(p, 4);
            if (block >= s->block_count) {
                out.bad_block = true;
                return out;
            }
            out.blocks.push_back(block);
        }
        i += n;
    }
    return out;
}

}  // namespace

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                   kP3 = 0x165667B19E3779F9ull;

inline uint64_t rotl(uint64_t v, int n)
{
    return v << n | v >> (64 - n);
}

inline uint64_t word_at(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t lane(uint64_t h, uint64_t word)
{
    return rotl(h + word * kP2, 31) * kP1;
}

}  // namespace

// Four lanes of multiply-rotate over 8-byte words, folded and mixed at the
// end: a pre-image is checked at the cost of a copy, not a byte at a time.
uint64_t storage_check(uint64_t seed, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t h[4] = {seed + kP1 + kP2, seed + kP2, seed, seed - kP1};
    size_t i = 0;
    for (; i + 32 <= length; i += 32)
        for (int k = 0; k < 4; k++)
            h[k] = lane(h[k], word_at(p + i + 8 * k));
    uint64_t acc = rotl(h[0], 1) + rotl(h[1], 7) + rotl(h[2], 12) + rotl(h[3], 18) + length;
    for (; i + 8 <= length; i += 8)
        acc = rotl(acc ^ lane(0, word_at(p + i)), 27) * kP1 + kP3;
    for (; i < length; i++)
        acc = rotl(acc ^ (p[i] * kP3), 11) * kP1;
    acc ^= acc >> 33;
    acc *= kP2;
    acc ^= acc >> 29;
    acc *= kP3;
    return acc ^ acc >> 32;
}

uint64_t storage_journal_entry_size(const storage_t *s)
{
    return 4ull + s->block_size + (s->journal_checked ? kCheckBytes : 0);
}

int storage_open_journal(storage_t *s, int fd, bool shared)
{
    s->journal_fd = fd;
    // No descriptor: a store opened for looking whose journal is not there
    // yet reads it as the empty one its open would make.
    struct stat st = {};
    if (fd >= 0 && fstat(fd, &st) != 0)
        return storage_open_fault(s, "cannot look at the journal " + s->journal_path, errno);
    const uint64_t size = (uint64_t)st.st_size;
    scan_t scan = scan_journal(s, fd, size);
    const bool marked = scan.form == Form::marked || scan.form == Form::checked;
    s->journal_checked = scan.form == Form::checked;
    s->journal_salt = scan.salt;
    // The header of a commit that kept the one before within reach says how
    // many of its pre-images the journal keeps; an earlier build's says
    // nothing, and its journal is taken as it is.
    const bool counted = s->header_checked;
    if (marked && scan.marker_id != s->commit_id && s->prev_id != 0 &&
        scan.marker_id == s->prev_id) {
        // The commit before's journal, which a checkpoint file may still name
        // (its quick checkpoint committed the disk, and the run stopped before
        // its file was in place or before the journal was cut): kept as it
        // is, and begun afresh only by the next pre-image of this commit.
        s->journal_marked = false;
        if (!counted)
            s->prev_entries = scan.blocks.size();
        s->prev_kept = scan.blocks.size() >= s->prev_entries;
        return 0;
    }
    // A commit that kept the one before with none of its pre-images needs
    // none; any other is out of reach without its journal.
    s->prev_kept = s->prev_id != 0 && counted && s->prev_entries == 0;
    if (!counted || !s->prev_kept)
        s->prev_entries = 0;
    s->journal_checked = true;
    // Pre-images belong to the commit the marker names; a journal without a
    // marker was begun by a build that named no commits, and holds the
    // pre-images of a delta that names none.
    if (scan.form == Form::none || (marked ? scan.marker_id != s->commit_id : s->commit_id != 0)) {
        if (size > 0)
            log_printf(storage_log(), 1,
                       scan.form == Form::none
                           ? "storage: the journal %s has no whole marker; its bytes are not used"
                           : "storage: the journal %s holds pre-images of another commit than the "
                             "delta's; they are not used",
                       s->journal_path.c_str());
        s->journal_marked = false;
        if (!shared && size > 0 && hostcall::ftruncate(fd, 0) != 0)
            return storage_open_fault(s, "cannot cut the journal " + s->journal_path, errno);
        return 0;
    }
    s->journal_marked = marked;
    s->journal_checked = scan.form == Form::checked;
    for (uint32_t block : scan.blocks)
        storage_set_bit(s->journaled, block, true);
    s->journal_entries = scan.blocks.size();
    const uint64_t whole = storage_journal_offset(s, s->journal_entries);
    if (scan.bad_block)
        log_printf(storage_log(), 0,
                   "storage: journal entry %lu names a block past the disk's %lu; discarding it "
                   "and the rest",
                   (unsigned long)s->journal_entries, (unsigned long)s->block_count);
    else if (scan.bad_check)
        log_printf(storage_log(), 0,
                   "storage: journal entry %lu did not reach the disk whole; discarding it and "
                   "the rest",
                   (unsigned long)s->journal_entries);
    if (size > whole && !shared) {
        if (!scan.bad_block && !scan.bad_check)
            log_printf(storage_log(), 0, "storage: journal ends in a partial entry; discarding it");
        if (hostcall::ftruncate(fd, (off_t)whole) != 0)
            return storage_open_fault(
                s, "cannot cut the partial entry off the journal " + s->journal_path, errno);
    }
    return 0;
}

int storage_sync_journal(storage_t *s)
{
    if (!s->journal_unsynced || s->journal_fd < 0)
        return 0;
    if (hostcall::fdatasync(s->journal_fd) != 0) {
        LOG_ALERT("disk write failed: cannot sync the journal %s: %s", s->journal_path.c_str(),
                  std::strerror(errno));
        return -5;
    }
    s->journal_unsynced = false;
    return 0;
}

void storage_forget_journal(storage_t *s)
{
    std::fill(s->journaled.begin(), s->journaled.end(), 0);
    s->journal_entries = 0;
    s->journal_marked = false;
    s->journal_unsynced = false;
}

int storage_cut_journal(storage_t *s)
{
    // What the journal guarded is on the disk before it goes.
    if (s->journal_fd >= 0 && storage_tables_synced(s) != 0)
        return -5;
    if (s->journal_fd >= 0 && hostcall::ftruncate(s->journal_fd, 0) != 0) {
        log_printf(storage_log(), 0,
                   "storage: ftruncate failed on journal (errno=%d); keeping in-memory index",
                   errno);
        return -5;
    }
    storage_forget_journal(s);
    // The commit before's pre-images, if it had any, are gone with it.
    s->prev_kept = s->prev_kept && s->prev_entries == 0;
    s->prev_entries = 0;
    s->journal_checked = true;
    return 0;
}

namespace {

// A journal begun afresh: emptied of what an earlier commit left in it, in
// the checked form under a new salt, and headed by the marker naming the
// commit its pre-images will belong to (into marker). The header says that
// the delta's journals carry checks before any journal does.
int begin_journal(storage_t *s, std::vector<uint8_t> &marker)
{
    struct stat st = {};
    const bool was_checked = s->journal_checked;
    s->journal_checked = true;
    if ((!s->header_checked && storage_write_tables(s) != 0) || storage_tables_synced(s) != 0) {
        s->journal_checked = was_checked;
        return -EIO;
    }
    if ((fstat(s->journal_fd, &st) != 0 || st.st_size != 0) &&
        hostcall::ftruncate(s->journal_fd, 0) != 0)
        return -errno;
    // The commit before's pre-images, if it had any, are gone with it.
    s->prev_kept = s->prev_kept && s->prev_entries == 0;
    s->prev_entries = 0;
    s->journal_salt = storage_new_commit_id();
    marker.assign(storage_journal_entry_size(s), 0);
    put_le(marker.data(), kMarkerBlock, 4);
    std::memcpy(marker.data() + 4, kCheckedMagic, 4);
    put_le(marker.data() + 8, s->commit_id, 8);
    put_le(marker.data() + 16, s->journal_salt, 8);
    seal(s, marker.data());
    return 0;
}

}  // namespace

int storage_journal_preimage(storage_t *s, uint64_t b, uint64_t at)
{
    std::vector<uint8_t> entry(4 + s->block_size + kCheckBytes);
    put_le(entry.data(), b, 4);
    // Only a pending write of that very place would change what is read.
    int rc = storage_pending_at(s, at, s->block_size) ? storage_flush_buffer(s) : 0;
    if (rc == 0)
        rc = hostfs_pread_full(s->delta_fd, entry.data() + 4, s->block_size, at);
    if (rc != 0) {
        LOG_ALERT("disk write failed: cannot read block %u's preimage from the delta %s: %s",
                  (unsigned)b, s->delta_path.c_str(), std::strerror(rc < 0 ? -rc : EIO));
        return -5;
    }
    std::vector<uint8_t> marker;
    const bool fresh = s->journal_entries == 0 && !s->journal_marked;
    if (fresh && (rc = begin_journal(s, marker)) != 0) {
        LOG_ALERT("disk write failed: cannot empty the journal of %s: %s", s->delta_path.c_str(),
                  std::strerror(-rc));
        return -5;
    }
    // An earlier build's journal goes on in its own form.
    entry.resize(storage_journal_entry_size(s));
    if (s->journal_checked)
        seal(s, entry.data());
    entry.insert(entry.begin(), marker.begin(), marker.end());
    uint64_t end = storage_journal_offset(s, s->journal_entries);
    s->journal_unsynced = true;
    rc = hostfs_pwrite_full(s->journal_fd, entry.data(), entry.size(), end);
    if (rc != 0) {
        if (hostcall::ftruncate(s->journal_fd, (off_t)end) != 0)
            log_printf(storage_log(), 0, "storage: cannot trim a partial journal entry (errno=%d)",
                       errno);
        LOG_ALERT("disk write failed: cannot journal block %u of %s (status %d)", (unsigned)b,
                  s->delta_path.c_str(), rc);
        return -5;
    }
    s->journal_marked = s->journal_marked || !marker.empty();
    storage_set_bit(s->journaled, b, true);
    s->journal_entries++;
    return 0;
}

uint64_t storage_journal_offset(const storage_t *s, uint64_t i)
{
    return (i + (s->journal_marked ? 1 : 0)) * storage_journal_entry_size(s);
}

uint64_t storage_prev_journal_offset(const storage_t *s, uint64_t i)
{
    return (i + 1) * storage_journal_entry_size(s);
}
