/*
 * Turns a QCOW2 image into a chunk map source in one pass at open time. The header is parsed and
 * judged first, since all later arithmetic rests on its cluster size; then the L1 table is read
 * whole, and each L2 table it names is read in turn into one shared buffer. Every L2 entry that
 * holds data is appended to the map in ascending logical order, while unallocated and zero
 * clusters add no row. The first failure stops the walk, and its negative errno goes with the map
 * to chunkmap_source_new.
 */
#include "core/storage/qcow2.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/storage/bigendian.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/image_format.h"
#include "core/storage/source.h"

namespace {

// Reaches past the 104 bytes of a version 3 header to the compression type byte at offset 104.
constexpr size_t kHeaderRead = 112;
constexpr size_t kHeaderV2 = 72;
constexpr size_t kHeaderV3 = 104;
constexpr uint64_t kMaxVirtualSize = uint64_t(1) << 56;
constexpr uint64_t kMaxL1Bytes = 33554432;
// Keeps bits 9 to 55 of a table entry, so the flags above and below them never enter an offset.
constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ull;
// Less one, this is also the mask of the 62 descriptor bits under the flag.
constexpr uint64_t kCompressed = uint64_t(1) << 62;
constexpr uint64_t kZeroCluster = 1;
// The five QCOW2_FEATURE bits. Known does not mean accepted: check_header refuses external data by
// a test of its own.
constexpr uint64_t kKnownFeatures = 0x1F;
constexpr size_t kMaxRowsBeforeAppend = 4194303;
constexpr int kSubclusters = 32;

// With 64 KB clusters and 8-byte entries, an L2 table has 8192 entries and one L1 entry covers 512
// MB; extended entries halve both.
struct layout_t {
    uint64_t cluster;
    size_t entry_size;  // 8, or 16 with extended L2 entries
    uint64_t per_l2;
    uint64_t per_l1;  // bytes one L1 entry covers
};

// cluster_bits must already be in range, or the shift is undefined.
layout_t layout_of(const qcow2_header_t &h)
{
    layout_t l;
    l.cluster = uint64_t(1) << h.cluster_bits;
    l.entry_size = h.incompatible_features & QCOW2_FEATURE_EXTENDED_L2 ? 16 : 8;
    l.per_l2 = l.cluster / l.entry_size;
    l.per_l1 = l.per_l2 * l.cluster;
    return l;
}

// Rounds up by the remainder: 64 KB clusters and a disk of 1 GB and one byte need 3 entries, and
// an empty disk needs none.
uint64_t l1_entries(const qcow2_header_t &h)
{
    uint64_t per_l1 = layout_of(h).per_l1;
    return h.virtual_size / per_l1 + (h.virtual_size % per_l1 != 0);
}

// Malformed fields give -EINVAL before any refusal gives -EOPNOTSUPP. The cluster size has to be
// tested first, as the alignment test and l1_entries shift by it.
int check_header(const qcow2_header_t &h, const char **message)
{
    uint64_t features = h.incompatible_features;
    if (h.cluster_bits < 9 || h.cluster_bits > 21) {
        *message = "cluster size out of range";
        return -EINVAL;
    }
    if (h.virtual_size > kMaxVirtualSize) {
        *message = "virtual size out of range";
        return -EINVAL;
    }
    if ((features & QCOW2_FEATURE_EXTENDED_L2) && h.cluster_bits < 14) {
        *message = "extended L2 entries with clusters under 16 KB";
        return -EINVAL;
    }
    if (h.l1_offset % (uint64_t(1) << h.cluster_bits) != 0) {
        *message = "L1 table not cluster-aligned";
        return -EINVAL;
    }
    // A larger table is accepted; qcow2_open reads only the entries the virtual size needs.
    if (h.l1_size < l1_entries(h)) {
        *message = "L1 table too small for the virtual size";
        return -EINVAL;
    }
    if (bool(features & QCOW2_FEATURE_COMPRESSION_TYPE) != (h.compression_type != 0)) {
        *message = "compression type and its feature bit disagree";
        return -EINVAL;
    }
    *message = h.backing_file_offset
                   ? "it is an overlay on a backing file (merge it first: qemu-img convert)"
               : h.encryption                           ? "it is encrypted"
               : features & QCOW2_FEATURE_EXTERNAL_DATA ? "its data is in an external file"
               : features & ~kKnownFeatures
                   ? "it uses an incompatible feature this reader does not know"
               : h.compression_type >= 2 ? "unknown compression type"
                                         : nullptr;
    return *message ? -EOPNOTSUPP : 0;
}

// Borrows everything it points to; h is a local of qcow2_open, so a walk_t must not outlive that
// call.
struct walk_t {
    chunkmap_t *map;
    const qcow2_header_t *h;
    layout_t l;
    uint64_t file_size;
    const char *name;
};

int add_compressed(walk_t &w, uint64_t entry, uint64_t pos, uint64_t length)
{
    // Refused here and not in check_header, so an image marked zstd that has no compressed cluster
    // in use still opens.
    if (w.h->compression_type != 0) {
        log_printf(image_log(), 0, "QCOW2 '%s': zstd-compressed clusters are not supported",
                   w.name);
        return -EOPNOTSUPP;
    }
    uint64_t host = 0, stored = 0;
    qcow2_compressed_extent(entry & (kCompressed - 1), w.h->cluster_bits, &host, &stored);
    if (host >= w.file_size)
        return -EINVAL;
    // The length counts whole sectors, so the last stream's may run past the end of the file; it
    // is cut there.
    stored = std::min(stored, w.file_size - host);
    if (w.map->count > kMaxRowsBeforeAppend)
        return -EFBIG;
    chunkmap_extent_t row = {pos, length, host, stored, CHUNK_QCOW2, w.h->cluster_bits};
    return chunkmap_append(w.map, &row);
}

// One L2 entry at logical position pos.
int add_entry(walk_t &w, const uint8_t *e, uint64_t pos)
{
    const uint64_t size = w.h->virtual_size;
    uint64_t entry = storage_be64(e);
    // Tested before anything else, because a compressed entry's low bits are a descriptor, in
    // which kOffsetMask and kZeroCluster have no meaning.
    if (entry & kCompressed)
        return add_compressed(w, entry, pos, std::min(w.l.cluster, size - pos));
    uint64_t host = entry & kOffsetMask;
    if (w.l.entry_size == 16) {
        // The low 32 bits say which subclusters are allocated, the high 32 which read as zeros.
        uint64_t bitmap = storage_be64(e + 8);
        uint64_t sub = w.l.cluster / kSubclusters;
        for (int k = 0; k < kSubclusters && pos + k * sub < size; k++) {
            // With bits 0, 1 and 33 set, subcluster 0 gets a row and subcluster 1 none, since its
            // zero bit wins.
            bool allocated = (bitmap >> k & 1) && !(bitmap >> (32 + k) & 1);
            if (!allocated)
                continue;
            if (!host)
                return -EINVAL;
            uint64_t at = pos + k * sub;
            // Subclusters lie in the host cluster at the same places as in the logical one: with
            // 64 KB clusters, number 3 is 6144 bytes into both.
            int rc = chunkmap_append_stored(w.map, at, host + k * sub, std::min(sub, size - at),
                                            w.file_size);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    // Bit 0 marks a zero cluster only from version 3 on, so a version 2 entry is not judged by it.
    if (!host || (w.h->version >= 3 && (entry & kZeroCluster)))
        return 0;
    return chunkmap_append_stored(w.map, pos, host, std::min(w.l.cluster, size - pos), w.file_size);
}

int walk(walk_t &w, source_t *source, const uint8_t *l1, uint64_t count)
{
    auto *l2 = static_cast<uint8_t *>(malloc(size_t(w.l.cluster)));
    if (!l2)
        return -ENOMEM;
    int rc = 0;
    for (uint64_t i = 0; i < count && rc == 0; i++) {
        uint64_t offset = storage_be64(l1 + 8 * i) & kOffsetMask;
        if (!offset)
            continue;
        // Subtracting only after offset is known to be within the file keeps the test from
        // wrapping.
        if (offset % w.l.cluster != 0 || offset > w.file_size ||
            w.l.cluster > w.file_size - offset) {
            rc = -EINVAL;
            break;
        }
        rc = source_read(source, offset, l2, w.l.cluster);
        for (uint64_t j = 0; j < w.l.per_l2 && rc == 0; j++) {
            uint64_t pos = i * w.l.per_l1 + j * w.l.cluster;
            // The last L2 table usually covers more than the disk; entries past its end are not
            // looked at.
            if (pos >= w.h->virtual_size)
                break;
            rc = add_entry(w, l2 + j * w.l.entry_size, pos);
        }
    }
    free(l2);
    return rc;
}

}  // namespace

bool qcow2_probe(const uint8_t *bytes, size_t length)
{
    if (!bytes || length < kHeaderV2 || std::memcmp(bytes, "QFI\xFB", 4) != 0)
        return false;
    uint32_t version = storage_be32(bytes + 4);
    return version == 2 || version == 3;
}

int qcow2_parse_header(const uint8_t *b, size_t length, qcow2_header_t *out, const char **message)
{
    const char *unused = nullptr;
    // Lets every path below write *message without testing it.
    if (!message)
        message = &unused;
    *message = nullptr;
    if (!out)
        return -EINVAL;
    *out = {};
    if (!qcow2_probe(b, length)) {
        *message = "not a QCOW2 header";
        return -EINVAL;
    }
    qcow2_header_t h = {};
    h.version = storage_be32(b + 4);
    h.backing_file_offset = storage_be64(b + 8);
    h.cluster_bits = storage_be32(b + 20);
    h.virtual_size = storage_be64(b + 24);
    h.encryption = storage_be32(b + 32);
    h.l1_size = storage_be32(b + 36);
    h.l1_offset = storage_be64(b + 40);
    h.header_length = kHeaderV2;
    if (h.version == 3) {
        if (length < kHeaderV3) {
            *message = "truncated header";
            return -EINVAL;
        }
        h.incompatible_features = storage_be64(b + 72);
        h.header_length = storage_be32(b + 100);
        if (h.header_length < kHeaderV3 || h.header_length % 8 != 0) {
            *message = "bad header length";
            return -EINVAL;
        }
        // A header of exactly 104 bytes has no compression type field, and the type stays 0,
        // deflate.
        if (h.header_length > kHeaderV3) {
            if (length <= kHeaderV3) {
                *message = "truncated header";
                return -EINVAL;
            }
            h.compression_type = b[104];
        }
    }
    *out = h;
    // *out is already filled, so a caller sees the fields of a header refused here too.
    return check_header(h, message);
}

void qcow2_compressed_extent(uint64_t descriptor, uint32_t cluster_bits, uint64_t *host_offset,
                             uint64_t *length)
{
    // The split moves with the cluster size: at cluster_bits 16, x is 54, leaving 54 bits of
    // offset and 8 of sector count.
    uint32_t x = 62 - (cluster_bits - 8);
    uint64_t host = descriptor & ((uint64_t(1) << x) - 1);
    uint64_t sectors = (descriptor & (kCompressed - 1)) >> x;
    if (host_offset)
        *host_offset = host;
    // The count leaves out the sector the stream starts in, hence the 1, and the bytes before the
    // start come off: host 1000 with count 2 gives 1536 - 488 = 1048, ending at 2048.
    if (length)
        *length = (sectors + 1) * 512 - host % 512;
}

source_t *qcow2_open(source_t *source, int *error)
{
    int unused = 0;
    if (!error)
        error = &unused;
    const char *name = source_name(source);
    uint64_t file_size = source_size(source);
    uint8_t head[kHeaderRead];
    size_t got = size_t(std::min<uint64_t>(file_size, kHeaderRead));
    qcow2_header_t h;
    const char *message = nullptr;
    *error = source_read(source, 0, head, got) != 0 ? -EINVAL
                                                    : qcow2_parse_header(head, got, &h, &message);
    if (*error != 0) {
        log_printf(image_log(), 0, "QCOW2 '%s': %s", name, message ? message : "unreadable header");
        return nullptr;
    }
    if (h.incompatible_features & QCOW2_FEATURE_CORRUPT)
        log_printf(image_log(), 0, "QCOW2 '%s' is marked corrupt; reading it anyway", name);
    uint64_t count = l1_entries(h), bytes = count * 8;
    // Bounds the allocation below as well as the read; 33554432 bytes are 4194304 entries.
    if (bytes > kMaxL1Bytes || h.l1_offset > file_size || bytes > file_size - h.l1_offset) {
        log_printf(image_log(), 0, "QCOW2 '%s': L1 table out of range", name);
        *error = -EINVAL;
        return nullptr;
    }
    chunkmap_t *map = chunkmap_new("qcow2", "QCOW2", h.virtual_size);
    // An empty disk has no L1 bytes; asking for one byte keeps a null from malloc meaning only
    // that memory ran out.
    auto *l1 = static_cast<uint8_t *>(malloc(size_t(bytes ? bytes : 1)));
    if (!map || !l1) {
        chunkmap_free(map);
        free(l1);
        *error = -ENOMEM;
        return nullptr;
    }
    int rc = bytes ? source_read(source, h.l1_offset, l1, bytes) : 0;
    walk_t w = {map, &h, layout_of(h), file_size, name};
    if (rc == 0)
        rc = walk(w, source, l1, count);
    free(l1);
    // Takes rc along with the map, so a failed walk is not cleaned up here.
    return chunkmap_source_new(map, rc, "cluster map", source, error);
}

int qcow2_open_wrapper(const image_probe_t *probe, source_t **data, source_t **rsrc)
{
    int error = 0;
    *rsrc = nullptr;
    *data = qcow2_open(probe->data, &error);
    // A null source never returns 0, even if no error was set.
    return *data ? 0 : error ? error : -EINVAL;
}
