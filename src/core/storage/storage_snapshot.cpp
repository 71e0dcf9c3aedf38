// Block store snapshots in checkpoints and whole-disk streams. A file
// checkpoint carries every block; a quick one only the delta's layout and
// the id of the commit that holds it, which is enough because the delta's
// data stays on the host and is committed once the checkpoint is in place.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/source.h"
#include "core/storage/storage_internal.h"

struct storage_export_view_t {
    std::vector<uint8_t> bitmap;
    std::vector<uint32_t> table;
    uint64_t block_count;
    uint32_t block_size;
    uint64_t data_start;
    uint32_t cluster_size;
    uint32_t version;
    source_t *base;
    int delta_fd;
    storage_t *store;
};

namespace {

constexpr uint32_t kSnapshotVersion = 3;
constexpr size_t kRecordSize = 24;
// Data bytes per block; a block also carries its tag bytes.
constexpr uint64_t kSectorBytes = 512;
constexpr size_t kBatchBytes = 4u << 20;
constexpr uint32_t kMaxClusterSize = 1048576;
// The block after a quick snapshot's table naming the commit that holds it;
// snapshots of earlier builds have none.
constexpr const char *kCommitType = "storage commit";

// The layout a stream reads from: a live store or a frozen view.
struct layout_t {
    const std::vector<uint8_t> *bitmap;
    const std::vector<uint32_t> *table;
    const storage_t *geometry;  // for storage_location
    uint64_t block_count;
    uint32_t block_size;
    source_t *base;
    int delta_fd;
};

int64_t locate(const layout_t &l, uint64_t b)
{
    return storage_location(l.geometry, *l.table, b);
}

int stream_out(const layout_t &l, void *writer, storage_write_fn write, bool cancellable)
{
    uint64_t batch = std::max<uint64_t>(1, kBatchBytes / l.block_size);
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(batch * l.block_size));
    if (!buf) {
        batch = 1;
        buf = static_cast<uint8_t *>(std::malloc(l.block_size));
        if (!buf)
            return -12;
    }
    uint64_t total = l.block_count * l.block_size;
    int rc = 0;
    for (uint64_t b = 0; b < l.block_count && rc == 0;) {
        if (cancellable && (rc = bgjob_stopped()) != 0)
            break;
        bool present = storage_bit(*l.bitmap, b);
        uint64_t n = 1;
        if (present) {
            int64_t at = locate(l, b);
            if (at < 0) {
                rc = -5;
                break;
            }
            while (n < batch && b + n < l.block_count && storage_bit(*l.bitmap, b + n) &&
                   locate(l, b + n) == at + (int64_t)(n * l.block_size))
                n++;
            if (hostfs_pread_full(l.delta_fd, buf, n * l.block_size, (uint64_t)at) != 0) {
                rc = -5;
                break;
            }
        } else {
            while (n < batch && b + n < l.block_count && !storage_bit(*l.bitmap, b + n))
                n++;
            std::memset(buf, 0, n * l.block_size);
            uint64_t base_size = l.base ? source_size(l.base) : 0;
            uint64_t start = b * l.block_size;
            if (base_size > start) {
                uint64_t have = std::min<uint64_t>(n, (base_size - start) / l.block_size);
                if (have && source_read(l.base, start, buf, have * l.block_size) != 0) {
                    log_printf(storage_log(), 0,
                               "storage: base unreadable within blocks %lu..%lu; stream abandoned",
                               (unsigned long)b, (unsigned long)(b + n - 1));
                    rc = -5;
                    break;
                }
            }
        }
        for (uint64_t k = 0; k < n && rc == 0; k++)
            if (write(writer, buf + k * l.block_size, l.block_size) != 0)
                rc = -1;
        b += n;
        if (cancellable)
            bgjob_progress(b * l.block_size, total);
    }
    std::free(buf);
    return rc;
}

layout_t live_layout(storage_t *s)
{
    return {&s->current_bitmap, &s->current_table, s,          s->block_count,
            s->block_size,      s->base,           s->delta_fd};
}

int ckpt_block_writer(void *writer, const void *block, size_t length)
{
    auto *stream = static_cast<checkpoint_t *>(writer);
    ckpt_write(stream, block, length, nullptr, __FILE__, __LINE__);
    return ckpt_failed(stream) ? -1 : 0;
}

int64_t ckpt_block_reader(void *reader, void *buffer, size_t length)
{
    auto *stream = static_cast<checkpoint_t *>(reader);
    ckpt_read(stream, buffer, length, nullptr, __FILE__, __LINE__);
    return ckpt_failed(stream) ? -1 : (int64_t)length;
}

void write_u32(checkpoint_t *stream, uint32_t v)
{
    ckpt_write(stream, &v, sizeof v, nullptr, __FILE__, __LINE__);
}

void write_u64(checkpoint_t *stream, uint64_t v)
{
    ckpt_write(stream, &v, sizeof v, nullptr, __FILE__, __LINE__);
}

std::vector<uint8_t> table_bytes(const std::vector<uint32_t> &table)
{
    std::vector<uint8_t> out(table.size() * 4);
    for (size_t i = 0; i < table.size(); i++)
        put_le(out.data() + 4 * i, table[i], 4);
    return out;
}

// True when the stream's next block is size bytes long: a length read from
// the stream is trusted with an allocation only once the bytes are there.
bool next_block_is(checkpoint_t *stream, uint64_t size)
{
    struct want_t {
        uint64_t size;
        bool same;
    } want{size, false};
    auto visit = [](void *user, uint64_t block) {
        auto &w = *static_cast<want_t *>(user);
        w.same = block == w.size;
        return false;
    };
    return ckpt_peek_blocks(stream, visit, &want) && want.same;
}

// The commit a quick snapshot names, 0 when it names none.
uint64_t read_commit_id(checkpoint_t *stream)
{
    uint64_t id = 0;
    if (ckpt_peek_tag(stream) == ckpt_tag(kCommitType))
        ckpt_read(stream, &id, sizeof id, kCommitType, __FILE__, __LINE__);
    return id;
}

// Reads and drops a record's content when its image is gone.
int skip_content(checkpoint_t *stream, bool full, uint64_t blocks, uint32_t block_size)
{
    std::vector<uint8_t> buf(block_size);
    if (full) {
        for (uint64_t i = 0; i < blocks && !ckpt_failed(stream); i++)
            ckpt_read(stream, buf.data(), block_size, nullptr, __FILE__, __LINE__);
        return ckpt_failed(stream) ? -1 : 0;
    }
    if (!next_block_is(stream, (blocks + 7) / 8))
        return -22;
    std::vector<uint8_t> bitmap((blocks + 7) / 8);
    ckpt_read(stream, bitmap.data(), bitmap.size(), nullptr, __FILE__, __LINE__);
    uint32_t cluster = 0;
    uint64_t slots = 0;
    ckpt_read(stream, &cluster, sizeof cluster, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &slots, sizeof slots, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return -1;
    if (cluster > kMaxClusterSize)
        return -22;
    if (cluster) {
        if (!next_block_is(stream, (blocks + cluster - 1) / cluster * 4))
            return -22;
        std::vector<uint8_t> table((blocks + cluster - 1) / cluster * 4);
        ckpt_read(stream, table.data(), table.size(), nullptr, __FILE__, __LINE__);
    }
    read_commit_id(stream);
    return ckpt_failed(stream) ? -1 : 0;
}

// The store back at its committed layout after a failed quick restore.
int back_to_committed(storage_t *s, int rc)
{
    s->current_bitmap = s->committed_bitmap;
    s->current_table = s->committed_table;
    return rc;
}

// A refused restore's status, with the store's fault (logged) saying why.
int refused(storage_t *s, int rc, const std::string &why)
{
    s->fault = why;
    log_printf(storage_log(), 0, "storage: %s", why.c_str());
    return rc;
}

// A snapshot naming a commit the delta is not at.
int stale(storage_t *s)
{
    return refused(s, -ESTALE,
                   "the delta " + s->delta_path +
                       " is not at the commit the checkpoint names: the disk was committed again "
                       "after the checkpoint, or the checkpoint's save did not finish");
}

std::string layout_text(uint32_t cluster, uint32_t clusters, uint64_t slots, uint64_t committed)
{
    return "clusters " + std::to_string(cluster) + "/" + std::to_string(clusters) + ", slots " +
           std::to_string(slots) + "/" + std::to_string(committed);
}

bool is_committed_layout(const storage_t *s, const storage_layout_t &layout)
{
    return layout.bitmap == s->committed_bitmap && layout.table == s->committed_table &&
           layout.slots == s->committed_slots;
}

// Reads a quick snapshot's layout and checks it against the store's committed
// delta, which it may only name slots of; the store is left as it was. A
// snapshot that names its commit is restored only onto the delta at that
// commit, which then holds exactly its layout: a delta at another commit has
// moved on from it, or never got to it when the checkpoint's save failed
// after writing its file, and its blocks are not the snapshot's. Snapshots of
// earlier builds name none and are taken as they are.
int read_quick_layout(storage_t *s, checkpoint_t *stream, storage_layout_t *out,
                      bool *before = nullptr)
{
    out->bitmap.assign(s->bitmap_bytes, 0);
    out->table = s->committed_table;
    ckpt_read(stream, out->bitmap.data(), s->bitmap_bytes, nullptr, __FILE__, __LINE__);
    uint32_t cluster = 0;
    uint64_t slots = 0;
    ckpt_read(stream, &cluster, sizeof cluster, nullptr, __FILE__, __LINE__);
    ckpt_read(stream, &slots, sizeof slots, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return -1;
    if (cluster) {
        if (cluster > kMaxClusterSize ||
            (s->block_count + cluster - 1) / cluster * 4 != s->table_bytes)
            return refused(s, -22,
                           "the checkpoint's clusters of " + std::to_string(cluster) +
                               " blocks do not fit the delta " + s->delta_path);
        std::vector<uint8_t> table(s->table_bytes);
        ckpt_read(stream, table.data(), table.size(), nullptr, __FILE__, __LINE__);
        if (ckpt_failed(stream))
            return -1;
        for (uint64_t i = 0; i < s->cluster_count; i++)
            out->table[i] = (uint32_t)get_le(table.data() + 4 * i, 4);
    }
    const uint64_t id = read_commit_id(stream);
    if (ckpt_failed(stream))
        return -1;
    bool fits =
        s->version == 1 ? cluster == 0 : cluster == s->cluster_size && slots <= s->committed_slots;
    // The delta was not there and was made empty: not a mismatch but the
    // checkpoint's disk writes gone with the folder that held them. A disk
    // the guest never wrote names no slots, but still names a commit the
    // new delta has never been at.
    if (s->made_delta && s->committed_slots == 0 &&
        ((!fits && slots > 0) || (id != 0 && id != s->commit_id)))
        return refused(s, -2,
                       "the checkpoint's disk writes are missing: it names " +
                           std::to_string(slots) + " slots of the delta " + s->delta_path +
                           ", which was not there");
    // The commit before the delta's, while the journal still holds its
    // pre-images (no pre-image of the delta's commit began it afresh): the
    // quick checkpoint after it committed the disk, and its file never took
    // the place of this one's.
    const bool prev = id != 0 && id != s->commit_id && id == s->prev_id && s->prev_kept &&
                      !s->journal_marked && s->journal_entries == 0;
    if (s->tables_torn) {
        // The header is whole and names the commit, or the one before, whose
        // layout the checkpoint holds: that is the committed layout, the
        // journal's pre-images put back over it.
        if (id == 0 || (id != s->commit_id && !prev) || !fits)
            return refused(s, -ESTALE,
                           "the tables of the delta " + s->delta_path +
                               " did not reach the disk whole, and the checkpoint is not of the "
                               "commit it names");
        s->committed_bitmap = s->current_bitmap = out->bitmap;
        s->committed_table = s->current_table = out->table;
    }
    if (before)
        *before = prev;
    // A snapshot that names no commit was taken over a delta that named none
    // either; once this build has committed the delta, it is another disk.
    if (id != s->commit_id && !prev)
        return stale(s);
    if (!fits)
        return refused(s, -22,
                       "the checkpoint's layout of the delta " + s->delta_path +
                           " does not match it (" +
                           layout_text(cluster, s->cluster_size, slots, s->committed_slots) + ")");
    for (uint32_t entry : out->table)
        if (entry > slots)
            return refused(s, -22,
                           "the checkpoint's table names a slot past the " + std::to_string(slots) +
                               " it holds of the delta " + s->delta_path);
    out->slots = slots;
    if (prev) {
        // Slots keep their clusters and blocks stay present from one commit
        // to the next: the commit before's layout lies within the delta's.
        for (uint64_t i = 0; i < s->cluster_count; i++)
            if (out->table[i] && out->table[i] != s->committed_table[i])
                return stale(s);
        for (uint64_t i = 0; i < s->bitmap_bytes; i++)
            if (out->bitmap[i] & ~s->committed_bitmap[i])
                return stale(s);
        return 0;
    }
    if (id != 0 && !is_committed_layout(s, *out))
        return refused(s, -22,
                       "the checkpoint's layout does not match the delta " + s->delta_path +
                           " at its commit");
    return 0;
}

// The rolled-back store takes the snapshot's layout and commits it.
int adopt_layout(storage_t *s, storage_layout_t &layout)
{
    s->current_bitmap = std::move(layout.bitmap);
    s->current_table = std::move(layout.table);
    s->current_slots = layout.slots;
    s->dirty = true;
    if (storage_truncate(s) != 0)
        return back_to_committed(s, -5);
    return storage_commit(s);
}

int hold_layout(storage_t *s, storage_layout_t &layout, bool before);

int hold_quick(storage_t *s, checkpoint_t *stream);

int restore_quick(storage_t *s, checkpoint_t *stream)
{
    // Torn tables cannot place a rollback: the checkpoint's layout does.
    if (s->tables_torn) {
        int rc = hold_quick(s, stream);
        return rc != 0 ? rc : storage_restore_settle(s);
    }
    int rc = storage_rollback(s);
    if (rc != 0)
        return rc;
    storage_layout_t layout;
    bool before = false;
    rc = read_quick_layout(s, stream, &layout, &before);
    if (rc != 0)
        return rc;
    // The commit before is put back from its journal as an accepted held
    // restore puts it back.
    if (before)
        return (rc = hold_layout(s, layout, true)) != 0 ? rc : storage_restore_settle(s);
    // Rolled back to the commit the snapshot names, the store is its disk.
    return is_committed_layout(s, layout) ? 0 : adopt_layout(s, layout);
}

// Where the rollback would put each journal entry's pre-image (where its
// bytes are in the journal), as it would (a later entry for the same place
// wins); its failures are the rollback's. before: the pre-images of the
// commit before, kept for it.
int index_preimages(storage_t *s, std::unordered_map<uint64_t, uint64_t> *out, bool before)
{
    const uint64_t count = before ? s->prev_entries : s->journal_entries;
    for (uint64_t i = 0; i < count; i++) {
        uint8_t number[4];
        const uint64_t from =
            before ? storage_prev_journal_offset(s, i) : storage_journal_offset(s, i);
        int rc = hostfs_pread_full(s->journal_fd, number, sizeof number, from);
        if (rc != 0)
            return refused(s, -5,
                           "cannot read the journal " + s->journal_path + ": " +
                               std::strerror(rc < 0 ? -rc : EIO));
        uint64_t b = get_le(number, 4);
        if (b >= s->block_count)
            return refused(s, -22,
                           "the journal " + s->journal_path + " names block " + std::to_string(b) +
                               " of a disk of " + std::to_string(s->block_count));
        int64_t at = storage_location(s, s->current_table, b);
        if (at < 0)
            return refused(s, -5,
                           "the journal " + s->journal_path + " names block " + std::to_string(b) +
                               ", which the delta " + s->delta_path + " does not hold");
        (*out)[(uint64_t)at] = from + 4;
    }
    return 0;
}

int hold_layout(storage_t *s, storage_layout_t &layout, bool before)
{
    std::unordered_map<uint64_t, uint64_t> preimages;
    int rc = index_preimages(s, &preimages, before);
    if (rc != 0)
        return rc;
    s->held_layout = std::move(layout);
    s->held_preimages = std::move(preimages);
    s->held_before = before;
    s->held = true;
    return 0;
}

// A quick restore held back: read and checked now, adopted when settled.
int hold_quick(storage_t *s, checkpoint_t *stream)
{
    storage_layout_t layout;
    bool before = false;
    int rc = read_quick_layout(s, stream, &layout, &before);
    return rc != 0 ? rc : hold_layout(s, layout, before);
}

int restore(storage_t *s, checkpoint_t *stream, bool hold)
{
    int rc = s ? storage_refuse_change(s, "a restore") : 0;
    if (rc != 0)
        return rc;
    if (s)
        s->fault.clear();
    uint8_t record[kRecordSize];
    ckpt_read(stream, record, sizeof record, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return -1;
    uint32_t version = (uint32_t)get_le(record, 4);
    if (version != kSnapshotVersion) {
        std::string why = "the disk's snapshot is of version " + std::to_string(version) +
                          ", not " + std::to_string(kSnapshotVersion);
        if (!s) {
            log_printf(storage_log(), 0, "storage: %s", why.c_str());
            return -22;
        }
        return refused(s, -22, why);
    }
    bool full = record[4] != 0;
    uint64_t blocks = get_le(record + 8, 8);
    uint32_t block_size = (uint32_t)get_le(record + 16, 4);
    if (!s) {
        if (blocks >= (1ull << 32) || block_size < 512 || block_size > 1024) {
            log_printf(storage_log(), 0, "storage: snapshot geometry %lux%u is out of range",
                       (unsigned long)blocks, block_size);
            return -22;
        }
        return skip_content(stream, full, blocks, block_size);
    }
    if (blocks != s->block_count || block_size != s->block_size)
        return refused(s, -22,
                       "the checkpoint holds a disk of " + std::to_string(blocks) + " blocks of " +
                           std::to_string(block_size) + " bytes, not one of " +
                           std::to_string(s->block_count) + " of " + std::to_string(s->block_size));
    if (full)
        return storage_import_stream(s, stream, ckpt_block_reader);
    return hold ? hold_quick(s, stream) : restore_quick(s, stream);
}

}  // namespace

// ---- Checkpoints --------------------------------------------------------------

int storage_checkpoint(storage_t *s, checkpoint_t *stream)
{
    if (!s || !stream)
        return -22;
    int rc = storage_refuse_change(s, "a checkpoint");
    if (rc == 0)
        rc = storage_refuse_torn(s, "a checkpoint");
    if (rc != 0)
        return rc;
    bool full = ckpt_is_file(stream);
    uint8_t record[kRecordSize] = {};
    put_le(record, kSnapshotVersion, 4);
    record[4] = full ? 1 : 0;
    put_le(record + 8, s->block_count, 8);
    put_le(record + 16, s->block_size, 4);
    ckpt_write(stream, record, sizeof record, nullptr, __FILE__, __LINE__);
    if (ckpt_failed(stream))
        return -1;
    if (full) {
        if (s->delta_fd >= 0 && (storage_flush_buffer(s) != 0 || storage_write_unwritten(s) != 0))
            return -5;
        rc = stream_out(live_layout(s), stream, ckpt_block_writer, false);
        if (rc != 0)
            return rc;
        s->snapshot_pending = true;
        s->snapshot_quick = false;
        s->snapshot_id = storage_new_commit_id();
        s->snapshot_changes = s->changes;
        return 0;
    }
    // The commit that will hold this layout: the present one when nothing
    // changed since it and it has a name, else a new one, made as the
    // checkpoint is written.
    const uint64_t id = s->version != 2                        ? 0
                        : storage_idle(s) && s->commit_id != 0 ? s->commit_id
                                                               : storage_new_commit_id();
    ckpt_write(stream, s->current_bitmap.data(), s->bitmap_bytes, nullptr, __FILE__, __LINE__);
    write_u32(stream, s->version == 1 ? 0 : s->cluster_size);
    write_u64(stream, s->current_slots);
    if (s->version == 2) {
        std::vector<uint8_t> table = table_bytes(s->current_table);
        ckpt_write(stream, table.data(), table.size(), nullptr, __FILE__, __LINE__);
        ckpt_write(stream, &id, sizeof id, kCommitType, __FILE__, __LINE__);
    }
    if (ckpt_failed(stream))
        return -1;
    s->snapshot_pending = true;
    s->snapshot_quick = true;
    s->snapshot_id = id;
    s->snapshot_changes = s->changes;
    return 0;
}

int storage_restore_from_checkpoint(storage_t *s, checkpoint_t *stream)
{
    return restore(s, stream, false);
}

int storage_restore_held(storage_t *s, checkpoint_t *stream)
{
    return restore(s, stream, true);
}

namespace {

// One held store's part in an accepted restore. Where the snapshot's layout
// is the delta's commit (every snapshot that names its commit), the rollback
// is only the journal's pre-images put back: the settled store reads them
// from the journal and writes them into the delta once it has taken the
// files over, so nothing of the machine it replaces changes before that.
// A snapshot of an earlier build at another layout needs new tables under a
// new commit: those are worked out and read first, written before the
// acceptance, and put back when another store fails.
struct settle_t {
    storage_t *s = nullptr;
    size_t position = 0;
    bool same = true;               // the snapshot's layout is the delta's commit
    std::vector<uint64_t> at;       // where each differing pre-image goes
    std::vector<uint8_t> put, was;  // those pre-images and what they replace
    size_t written = 0;             // pre-image writes tried
    // The other layout's tables under a new commit, the tables they
    // replace, the journal they empty.
    uint64_t id = 0;
    std::vector<uint8_t> tables, old_tables, journal;
    bool tables_tried = false, journal_cut = false;
    bool torn = false;  // the tables it replaces were torn
};

// 0 or a negative errno.
int read_at(int fd, std::vector<uint8_t> &out, uint64_t length, uint64_t at)
{
    out.resize(length);
    return length == 0 ? 0 : hostfs_pread_full(fd, out.data(), length, at);
}

// The settle's fault for the status rc: which file could not be read or
// written, and why; -5.
int settle_fault(storage_t *s, int rc, const char *what, const std::string &file)
{
    s->fault =
        std::string("cannot ") + what + " " + file + ": " + std::strerror(rc < 0 ? -rc : EIO);
    return -5;
}

// For another layout, reads everything the settle will write and what it
// will write over; nothing is written.
int settle_prepare(settle_t &p)
{
    storage_t *s = p.s;
    // Torn tables are written again whatever the layout.
    p.torn = s->tables_torn;
    p.same = !s->held_before && !p.torn && is_committed_layout(s, s->held_layout);
    if (p.same)
        return 0;
    const uint64_t size = s->block_size;
    std::vector<std::pair<uint64_t, uint64_t>> places(s->held_preimages.begin(),
                                                      s->held_preimages.end());
    std::sort(places.begin(), places.end());
    std::vector<uint8_t> preimage, now;
    int rc = 0;
    for (const auto &[at, from] : places) {
        if ((rc = read_at(s->journal_fd, preimage, size, from)))
            return settle_fault(s, rc, "read the journal", s->journal_path);
        if ((rc = read_at(s->delta_fd, now, size, at)))
            return settle_fault(s, rc, "read the delta", s->delta_path);
        if (preimage == now)
            continue;
        p.at.push_back(at);
        p.put.insert(p.put.end(), preimage.begin(), preimage.end());
        p.was.insert(p.was.end(), now.begin(), now.end());
    }
    // The commit before is put back as itself, so that its file restores
    // again; another layout is a new commit.
    p.id = s->held_before    ? s->prev_id
           : p.torn          ? s->commit_id
           : s->version == 2 ? storage_new_commit_id()
                             : 0;
    const storage_layout_t &l = s->held_layout;
    p.tables = storage_tables_image(s, l.bitmap, l.table, l.slots, p.id);
    struct stat st = {};
    if (s->delta_fd < 0 || (rc = read_at(s->delta_fd, p.old_tables, p.tables.size(), 0)))
        return settle_fault(s, rc, "read the tables of", s->delta_path);
    if (fstat(s->journal_fd, &st) != 0)
        return settle_fault(s, -errno, "look at the journal", s->journal_path);
    if ((rc = read_at(s->journal_fd, p.journal, (uint64_t)st.st_size, 0)))
        return settle_fault(s, rc, "read the journal", s->journal_path);
    return 0;
}

// The settle's tables, on the disk: 0 or -5.
int settle_tables(settle_t &p)
{
    storage_t *s = p.s;
    p.tables_tried = true;
    if (int rc = storage_put_tables(s, p.tables))
        return settle_fault(s, rc, "write the tables of", s->delta_path);
    if (storage_tables_synced(s) != 0)
        return settle_fault(s, -EIO, "sync", s->delta_path);
    return 0;
}

int settle_apply(settle_t &p)
{
    storage_t *s = p.s;
    const uint64_t size = s->block_size;
    // Back at the commit before, the delta names it first: its journal, which
    // that commit's marker heads, then holds every pre-image not yet put back
    // for the next rollback, so that a stop among the writes below leaves that
    // commit with writes since, never the later commit's name over some of
    // the earlier blocks.
    if (s->held_before)
        if (int rc = settle_tables(p))
            return rc;
    while (p.written < p.at.size()) {
        size_t i = p.written++;
        if (int rc = hostfs_pwrite_full(s->delta_fd, p.put.data() + i * size, size, p.at[i]))
            return settle_fault(s, rc, "write the rollback into", s->delta_path);
    }
    // The rollback and the tables it wrote reach the disk before the
    // journal that could put the delta back goes.
    if (!s->held_before) {
        if (int rc = settle_tables(p))
            return rc;
    } else if (!p.at.empty()) {
        s->tables_unsynced = true;
        if (storage_tables_synced(s) != 0)
            return settle_fault(s, -EIO, "sync", s->delta_path);
    }
    if (hostcall::ftruncate(s->journal_fd, 0) != 0)
        return settle_fault(s, -errno, "empty the journal", s->journal_path);
    p.journal_cut = true;
    return 0;
}

// Puts back everything the settle wrote, newest first.
void settle_undo(settle_t &p)
{
    storage_t *s = p.s;
    const uint64_t size = s->block_size;
    bool whole = !p.journal_cut ||
                 hostfs_pwrite_full(s->journal_fd, p.journal.data(), p.journal.size(), 0) == 0;
    // Every put-back is tried, whatever failed before it.
    whole = (!p.tables_tried || storage_put_tables(s, p.old_tables) == 0) && whole;
    while (p.written > 0) {
        size_t i = --p.written;
        whole =
            hostfs_pwrite_full(s->delta_fd, p.was.data() + i * size, size, p.at[i]) == 0 && whole;
    }
    s->tables_torn = p.torn;
    if (!whole)
        log_printf(storage_log(), 0, "storage: cannot put %s back as it was before the restore",
                   s->delta_path.c_str());
}

// The store shows the snapshot from now on; at the delta's commit, with the
// journal's pre-images it has still to write back.
void settle_adopt(settle_t &p)
{
    storage_t *s = p.s;
    storage_take_over(s);
    storage_layout_t &l = s->held_layout;
    s->held = false;
    if (p.same)
        s->unwritten = std::move(s->held_preimages);
    s->held_preimages.clear();
    s->committed_bitmap = l.bitmap;
    s->current_bitmap = std::move(l.bitmap);
    s->committed_table = l.table;
    s->current_table = std::move(l.table);
    s->committed_slots = s->current_slots = l.slots;
    s->dirty = false;
    storage_drop_buffer(s);
    s->changes++;
    if (!p.same) {
        s->commit_id = p.id;
        s->prev_id = 0;
        s->prev_entries = 0;
        s->prev_kept = false;
        storage_forget_journal(s);
    }
    s->held_before = false;
}

}  // namespace

int storage_restore_settle_all(storage_t *const *stores, size_t count, size_t *failed)
{
    std::vector<settle_t> plan;
    for (size_t i = 0; i < count; i++)
        if (stores[i] && stores[i]->held) {
            plan.emplace_back();
            plan.back().s = stores[i];
            plan.back().position = i;
        }
    int rc = 0;
    size_t culprit = 0;
    for (size_t i = 0; i < plan.size() && rc == 0; i++)
        if ((rc = settle_prepare(plan[i])) != 0)
            culprit = i;
    for (size_t i = 0; i < plan.size() && rc == 0; i++)
        if (!plan[i].same && (rc = settle_apply(plan[i])) != 0) {
            culprit = i;
            for (size_t k = i + 1; k-- > 0;)
                if (!plan[k].same)
                    settle_undo(plan[k]);
        }
    if (rc != 0) {
        if (failed)
            *failed = plan[culprit].position;
        return rc;
    }
    // The switch: from here on the stores are the restored disks.
    for (settle_t &p : plan)
        settle_adopt(p);
    // The rollback's writes, then what the rolled-back files no longer
    // need: the journals, whose pre-images the delta now holds, and the
    // slots past the commit. A store that cannot write its rollback yet
    // keeps reading it from the journal, which stays until it is written.
    for (settle_t &p : plan) {
        if (storage_write_unwritten(p.s) == 0 && p.s->journal_entries)
            storage_cut_journal(p.s);
        storage_truncate(p.s);
    }
    return 0;
}

int storage_restore_settle(storage_t *s)
{
    return storage_restore_settle_all(&s, 1, nullptr);
}

bool storage_snapshot_ahead(checkpoint_t *stream, uint64_t size)
{
    if (!ckpt_is_file(stream)) {
        // A quick snapshot: the record, then the block bitmap.
        struct walk_t {
            uint64_t bitmap;
            int seen = 0;
            bool matches = true;
        } walk{(size / kSectorBytes + 7) / 8};
        auto visit = [](void *user, uint64_t block) {
            walk_t &w = *static_cast<walk_t *>(user);
            w.matches = block == (w.seen++ == 0 ? kRecordSize : w.bitmap);
            return w.matches && w.seen < 2;
        };
        return size != 0 && size % kSectorBytes == 0 && ckpt_peek_blocks(stream, visit, &walk) &&
               walk.matches;
    }
    // Only block sizes can be seen ahead: the 24-byte record, then one block
    // per sector, all of the store's block size (512 bytes and the tags).
    struct walk_t {
        uint64_t blocks;
        uint64_t seen = 0;  // blocks visited, the record included
        uint64_t block_size = 0;
        bool matches = true;
    } walk{size / kSectorBytes};
    if (size == 0 || size % kSectorBytes != 0)
        return false;
    auto visit = [](void *user, uint64_t block) {
        walk_t &w = *static_cast<walk_t *>(user);
        if (w.seen++ == 0)
            w.matches = block == kRecordSize;
        else if (w.seen == 2)
            w.matches = block >= 512 && block <= 1024 && block % 4 == 0;
        else
            w.matches = block == w.block_size;
        if (w.seen == 2)
            w.block_size = block;
        return w.matches && w.seen <= w.blocks;
    };
    return ckpt_peek_blocks(stream, visit, &walk) && walk.matches;
}

// ---- Whole-disk import --------------------------------------------------------

int storage_import_stream(storage_t *s, void *reader, storage_read_fn read)
{
    if (!s || !read)
        return -22;
    int rc = storage_refuse_change(s, "an import");
    if (rc == 0)
        rc = storage_ensure_created(s);
    if (rc != 0)
        return rc;
    if (s->tables_torn) {
        // Every block is written anew: nothing of the torn layout is kept.
        std::fill(s->current_bitmap.begin(), s->current_bitmap.end(), 0);
        std::fill(s->current_table.begin(), s->current_table.end(), 0);
        s->committed_bitmap = s->current_bitmap;
        s->committed_table = s->current_table;
        s->current_slots = s->committed_slots = 0;
        s->tables_torn = false;
        if (storage_truncate(s) != 0)
            return -5;
    }
    uint64_t batch = std::max<uint64_t>(1, kBatchBytes / s->block_size);
    std::vector<uint8_t> incoming, base;
    try {
        incoming.resize(batch * s->block_size);
        base.resize(batch * s->block_size);
    } catch (...) {
        batch = 1;
        incoming.resize(s->block_size);
        base.resize(s->block_size);
    }
    uint64_t base_size = s->base ? source_size(s->base) : 0;
    for (uint64_t first = 0; first < s->block_count; first += batch) {
        uint64_t n = std::min(batch, s->block_count - first);
        // The base's contents of the batch, zeros where it has none.
        std::fill(base.begin(), base.begin() + (ptrdiff_t)(n * s->block_size), 0);
        uint64_t start = first * s->block_size;
        if (base_size > start) {
            uint64_t have = std::min<uint64_t>(n, (base_size - start) / s->block_size);
            if (have && source_read(s->base, start, base.data(), have * s->block_size) != 0)
                for (uint64_t k = 0; k < have; k++)
                    if (source_read(s->base, start + k * s->block_size,
                                    base.data() + k * s->block_size, s->block_size) != 0)
                        std::memset(base.data() + k * s->block_size, 0, s->block_size);
        }
        for (uint64_t k = 0; k < n; k++) {
            uint8_t *in = incoming.data() + k * s->block_size;
            if (read(reader, in, s->block_size) != (int64_t)s->block_size)
                return -1;
            uint64_t b = first + k;
            if (std::memcmp(in, base.data() + k * s->block_size, s->block_size) == 0) {
                storage_set_bit(s->current_bitmap, b, false);
                continue;
            }
            int64_t at = storage_place(s, b);
            if (at < 0)
                return (int)at;
            if ((rc = storage_buffer_write(s, (uint64_t)at, in, s->block_size)) != 0)
                return rc;
            storage_set_bit(s->current_bitmap, b, true);
        }
    }
    if (storage_flush_buffer(s) != 0)
        return -5;
    s->dirty = true;
    return storage_commit(s);
}

// ---- Export views ---------------------------------------------------------------

storage_export_view_t *storage_export_view_new(storage_t *s)
{
    if (!s || storage_refuse_change(s, "an export") != 0 || storage_refuse_torn(s, "an export") ||
        (s->delta_fd >= 0 && (storage_flush_buffer(s) != 0 || storage_write_unwritten(s) != 0)))
        return nullptr;
    auto *v = new (std::nothrow) storage_export_view_t;
    if (!v)
        return nullptr;
    v->bitmap = s->current_bitmap;
    v->table = s->current_table;
    v->block_count = s->block_count;
    v->block_size = s->block_size;
    v->data_start = s->data_start;
    v->cluster_size = s->cluster_size;
    v->version = s->version;
    v->base = source_retain(s->base);
    // The store's own file, not whatever its name leads to by now (a
    // temporary store's has none).
    v->delta_fd = s->delta_fd >= 0 ? fcntl(s->delta_fd, F_DUPFD_CLOEXEC, 0) : -1;
    v->store = s;
    s->export_holds++;
    s->views.push_back(v);
    return v;
}

void storage_view_detach(storage_export_view_t *v)
{
    v->store = nullptr;
}

void storage_export_view_free(storage_export_view_t *v)
{
    if (!v)
        return;
    if (v->store) {
        v->store->export_holds--;
        auto &views = v->store->views;
        views.erase(std::remove(views.begin(), views.end(), v), views.end());
    }
    if (v->delta_fd >= 0)
        close(v->delta_fd);
    source_release(v->base);
    delete v;
}

int storage_export_stream(storage_export_view_t *v, void *writer, storage_write_fn write,
                          bool cancellable)
{
    if (!v || !write)
        return -22;
    // The view's geometry stands in for its store's in the location sums.
    storage_t geometry;
    geometry.version = v->version;
    geometry.data_start = v->data_start;
    geometry.cluster_size = v->cluster_size;
    geometry.block_size = v->block_size;
    layout_t l = {&v->bitmap,    &v->table, &geometry,  v->block_count,
                  v->block_size, v->base,   v->delta_fd};
    return stream_out(l, writer, write, cancellable);
}

int storage_export_to(storage_export_view_t *v, void *writer, storage_write_fn write)
{
    if (!v || !writer || !write)
        return -22;
    return storage_export_stream(v, writer, write, true);
}
