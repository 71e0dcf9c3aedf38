// The container registry, detection loop and the simple wrapper layers.
#include "core/storage/image_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/codec/archive.h"
#include "core/object/log.h"
#include "core/storage/moof.h"
#include "core/storage/qcow2.h"
#include "core/storage/source_cache.h"
#include "core/storage/util.h"

namespace {

// Peels wrapper layers, such as gzip, Disk Copy 4.2 headers or raw CD sectors, off a source until
// no wrapper row claims what is left. A table of rows pairs a cheap probe on a source's first
// bytes with an opener that returns a new source layered on the old one, so inner bytes are read
// on demand through the stack. Detection drives that loop and hands back counted references, while
// the container functions look at the bytes that result or at the outermost layer alone. The table
// and the member hook are global state shared by the public functions, which fill the table with
// the built-in rows on first use.
constexpr int kMaxLayers = 8;
constexpr uint64_t kDc42Header = 84;
constexpr uint64_t kCdSector = 2352;
constexpr uint64_t kCdUser = 2048;

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

uint32_t be16(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ---- Disk Copy 4.2 and LisaEm headers -------------------------------------------

struct dc42_header_t {
    uint32_t data_size;
    uint32_t tag_size;
};

// Accepts a header only if the 0x0100 mark is at offset 82, the data size is a nonzero multiple of
// 512, and header, data and tags fit in the source. Trailing bytes and a zero tag size are
// allowed. The sum is done in 64 bits because two 32-bit sizes from the file could wrap and pass
// the check.
bool dc42_header(const image_probe_t *p, dc42_header_t *h)
{
    const source_probe_t &w = p->window;
    if (w.head_len < kDc42Header || w.size < kDc42Header || be16(w.head + 82) != 0x0100)
        return false;
    h->data_size = be32(w.head + 64);
    h->tag_size = be32(w.head + 68);
    return h->data_size && h->data_size % 512 == 0 &&
           w.size >= kDc42Header + (uint64_t)h->data_size + h->tag_size;
}

// A stricter form of the Disk Copy test: whole groups of 16 blocks and exactly 20 tag bytes per
// block. With 8192 data bytes the tags must be 320. An 819200-byte image with 19200 tag bytes
// fails, since 1600 blocks would need 32000, and is left to the dc42 row.
bool lisaem_test(const image_probe_t *p, dc42_header_t *h)
{
    return dc42_header(p, h) && h->data_size % 8192 == 0 &&
           (uint64_t)h->tag_size == (uint64_t)h->data_size / 512 * 20;
}

bool lisaem_probe(const image_probe_t *p)
{
    dc42_header_t h;
    return lisaem_test(p, &h);
}

bool dc42_probe(const image_probe_t *p)
{
    dc42_header_t h;
    return dc42_header(p, &h);
}

// Exposes only the data area as a range starting at byte 84, so the tags are not visible in the
// result. Detection keeps the outer source for callers that need them.
int dc42_open(const image_probe_t *p, source_t **data, source_t **rsrc)
{
    dc42_header_t h;
    if (!dc42_header(p, &h))
        return -22;
    char *name = util_asprintf("%s#dc42", source_name(p->data));
    *data = name ? source_new_range(p->data, kDc42Header, h.data_size, name) : nullptr;
    util_free(name);
    *rsrc = nullptr;
    return *data ? 0 : -12;
}

// A view of a parent's bytes through a mapping; no fetch, no extents.
struct view_t {
    // Owned by the view and freed in view_destroy.
    char *name;
    uint64_t size;
    uint64_t blocks;  // LisaEm: N
};

uint64_t view_size(source_t *s)
{
    return static_cast<view_t *>(s->impl)->size;
}

const char *view_name(source_t *s)
{
    return static_cast<view_t *>(s->impl)->name;
}

int32_t view_compression(source_t *s)
{
    return source_compression(s->parent);
}

// Frees only the view's own state; the parent was handed to source_new and is not released here.
void view_destroy(source_t *s)
{
    auto *v = static_cast<view_t *>(s->impl);
    util_free(v->name);
    delete v;
}

// LisaEm: view block b of group g lives at file block g * 16 + 13 * b mod 16.
int64_t lisaem_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    // The view interleaves what the file stores apart: each 532-byte view block is 20 tag bytes
    // followed by 512 data bytes. The return value is the byte count, 0 at or past the end, or the
    // parent's error if nothing was copied yet.
    auto *v = static_cast<view_t *>(s->impl);
    if (offset >= v->size)
        return 0;
    length = std::min(length, v->size - offset);
    // Room for one group of 16 blocks: 16 * 512 data bytes and 16 * 20 tag bytes. The whole group
    // is loaded because the interleave scatters neighbouring view blocks across it.
    uint8_t data[8192], tags[320];
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        uint64_t at = offset + done;
        uint64_t b = at / 532, g = b / 16;
        uint64_t first = g * 16;
        // Reading a full group cannot run past the data area, because lisaem_test insists on a
        // multiple of 8192 data bytes. The tag area begins after all v->blocks data blocks.
        int rc = source_read(s->parent, kDc42Header + first * 512, data, sizeof data);
        if (rc == 0)
            rc = source_read(s->parent, kDc42Header + v->blocks * 512 + first * 20, tags,
                             sizeof tags);
        if (rc != 0)
            return done ? (int64_t)done : rc;
        // Serves as much as possible from the loaded group and leaves once the position enters the
        // next one, so the outer loop reloads both buffers.
        for (; done < length && (offset + done) / 532 / 16 == g;) {
            uint64_t pos = offset + done;
            uint64_t vb = pos / 532, in = pos % 532;
            // Using the absolute block number is fine, as 13 * 16 * g vanishes modulo 16. For view
            // offset 1100, vb is 2 and in is 36, so fb is 26 % 16 = 10 and the bytes come from
            // data + 10 * 512 + 16.
            uint64_t fb = (13 * vb) % 16;
            // A copy stops at the tag/data boundary or at the block's end, since the two halves
            // come from different buffers.
            uint64_t n = std::min<uint64_t>(length - done, in < 20 ? 20 - in : 532 - in);
            const uint8_t *from = in < 20 ? tags + fb * 20 + in : data + fb * 512 + (in - 20);
            std::memcpy(out + done, from, n);
            done += n;
        }
    }
    return (int64_t)done;
}

const source_ops_t lisaem_ops = {lisaem_read,  view_size, view_name, view_compression,
                                 view_destroy, nullptr,   nullptr};

// Returns null when memory runs out. The view takes its name from the parent plus a suffix, so the
// name shows the layers passed through.
source_t *new_view(const source_ops_t *ops, source_t *parent, const char *suffix, uint64_t size,
                   uint64_t blocks)
{
    auto *v = new (std::nothrow) view_t{};
    if (!v)
        return nullptr;
    v->name = util_asprintf("%s#%s", source_name(parent), suffix);
    v->size = size;
    v->blocks = blocks;
    if (!v->name) {
        delete v;
        return nullptr;
    }
    return source_new(ops, v, parent);
}

int lisaem_open(const image_probe_t *p, source_t **data, source_t **rsrc)
{
    dc42_header_t h;
    if (!lisaem_test(p, &h))
        return -22;
    // Tags count towards the size: 8192 data bytes give 16 blocks and a view of 16 * 532 = 8512
    // bytes.
    uint64_t n = h.data_size / 512;
    *data = new_view(&lisaem_ops, p->data, "lisaem", n * 532, n);
    *rsrc = nullptr;
    return *data ? 0 : -12;
}

// ---- Raw CD-ROM tracks ----------------------------------------------------------

int64_t cd_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    auto *v = static_cast<view_t *>(s->impl);
    if (offset >= v->size)
        return 0;
    length = std::min(length, v->size - offset);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        uint64_t at = offset + done;
        uint64_t n = std::min(length - done, kCdUser - at % kCdUser);
        int rc =
            source_read(s->parent, at / kCdUser * kCdSector + 16 + at % kCdUser, out + done, n);
        if (rc != 0)
            return done ? (int64_t)done : rc;
        done += n;
    }
    return (int64_t)done;
}

const source_ops_t cd_ops = {cd_read,      view_size, view_name, view_compression,
                             view_destroy, nullptr,   nullptr};

// The sync pattern and mode byte alone do not suffice: the user data must also start like a known
// disk, by a partition map or HFS signature in the first sector or by an ISO 9660 volume
// descriptor in sector 16.
bool cd_test(const image_probe_t *p)
{
    const source_probe_t &w = p->window;
    static const uint8_t sync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // Seventeen sectors guarantee that sector 16 exists for the last check, and 1042 head bytes
    // cover u[1025], which is w.head[1041].
    if (w.size < 17 * kCdSector || w.size % kCdSector || w.head_len < 1042 ||
        std::memcmp(w.head, sync, 12) != 0 || w.head[15] != 1)
        return false;
    const uint8_t *u = w.head + 16;
    if ((u[0] == 'E' && u[1] == 'R') || (u[512] == 'P' && u[513] == 'M') ||
        (u[1024] == 'H' && (u[1025] == '+' || u[1025] == 'X')) ||
        (u[1024] == 'B' && u[1025] == 'D'))
        return true;
    // Sector 16 may lie beyond the probe window, so it is read from the source itself. The
    // identifier follows a one-byte descriptor type, hence pvd + 1.
    uint8_t pvd[32];
    return source_read(p->data, 16 * kCdSector + 16, pvd, sizeof pvd) == 0 &&
           std::memcmp(pvd + 1, "CD001", 5) == 0;
}

int cd_open(const image_probe_t *p, source_t **data, source_t **rsrc)
{
    if (!cd_test(p))
        return -22;
    uint64_t sectors = p->window.size / kCdSector;
    *data = new_view(&cd_ops, p->data, "cd2352", sectors * kCdUser, sectors);
    *rsrc = nullptr;
    return *data ? 0 : -12;
}

// ---- BinHex, MacBinary and gzip: single-member archives --------------------------

const archive_format_info_t *archive_row(const char *name)
{
    size_t count = 0;
    const archive_format_info_t *rows = archive_formats(&count);
    for (size_t i = 0; i < count; i++)
        if (std::strcmp(rows[i].name, name) == 0)
            return &rows[i];
    return nullptr;
}

// A format missing from the archive table simply never matches.
bool archive_probe(const char *name, const image_probe_t *p)
{
    const archive_format_info_t *row = archive_row(name);
    return row && row->probe(&p->window);
}

// Opens entry 0 of the archive and returns its data fork, plus its resource fork if it has one. On
// failure both outputs are null and no references are left behind.
int member_open(const char *format, const image_probe_t *p, source_t **data, source_t **rsrc)
{
    *data = *rsrc = nullptr;
    char *error = nullptr;
    archive_t *a = archive_open_format(format, p->data, source_file_sink(), nullptr, &error);
    if (!a) {
        log_printf(image_log(), 2, "%s wrapper '%s' did not open: %s", format, source_name(p->data),
                   util_error_text(error));
        util_free(error);
        return -22;
    }
    const archive_entry_t *e = archive_entry_at(a, 0);
    int rc = 0;
    // An empty archive or one that starts with a directory has no byte stream to unwrap.
    if (!e || e->is_dir) {
        rc = -22;
    } else {
        source_t *fork = archive_open_fork(a, 0, 0, nullptr);
        if (!fork)
            rc = -22;
        else {
            *data = source_new_locked(fork);
            // Drops the local reference; the locked wrapper in *data is what the caller owns from
            // here on.
            source_release(fork);
            if (!*data)
                rc = -12;
        }
        // The resource fork is optional: if it cannot be opened, *rsrc stays null and the open
        // still succeeds.
        if (rc == 0 && e->rsrc_length) {
            source_t *rfork = archive_open_fork(a, 0, 1, nullptr);
            if (rfork) {
                *rsrc = source_new_locked(rfork);
                source_release(rfork);
            }
        }
    }
    archive_release(a);
    if (rc != 0) {
        source_release(*data);
        *data = nullptr;
    }
    return rc;
}

bool hqx_probe(const image_probe_t *p)
{
    return archive_probe("hqx", p);
}
bool bin_probe(const image_probe_t *p)
{
    return archive_probe("bin", p);
}
bool gz_probe(const image_probe_t *p)
{
    return archive_probe("gz", p);
}
int hqx_open(const image_probe_t *p, source_t **d, source_t **r)
{
    return member_open("hqx", p, d, r);
}
int bin_open(const image_probe_t *p, source_t **d, source_t **r)
{
    return member_open("bin", p, d, r);
}
int gz_open(const image_probe_t *p, source_t **d, source_t **r)
{
    return member_open("gz", p, d, r);
}

bool qcow2_window_probe(const image_probe_t *p)
{
    return qcow2_probe(p->window.head, p->window.head_len);
}

bool moof_probe(const image_probe_t *p)
{
    return moof_has_magic(p->window.head, p->window.head_len);
}

}  // namespace

// Leaves the resource output untouched, so the caller must have set it to null beforehand, as
// image_format_detect does. A null result without an error code is reported as -22.
int moof_open_wrapper(const image_probe_t *p, source_t **data, source_t **)
{
    int error = 0;
    *data = moof_open(p->data, &error);
    return *data ? 0 : error ? error : -22;
}

namespace {

// Order decides ties, since detection takes the first row whose probe matches. lisaem must stay
// ahead of dc42, because every image lisaem_test accepts also passes dc42_header and would
// otherwise lose its tags.
const image_format_t builtin[] = {
    {"udif", IMAGE_FORMAT_WRAPPER, "UDIF (.dmg) disk image", udif_probe, udif_open_wrapper,
     nullptr},
    {"ndif", IMAGE_FORMAT_WRAPPER, "Disk Copy 6 (NDIF) disk image", ndif_probe, ndif_open_wrapper,
     nullptr},
    {"qcow2", IMAGE_FORMAT_WRAPPER, "QEMU QCOW2 disk image", qcow2_window_probe, qcow2_open_wrapper,
     nullptr},
    {"moof", IMAGE_FORMAT_WRAPPER, "Applesauce MOOF floppy image", moof_probe, moof_open_wrapper,
     nullptr},
    {"lisaem", IMAGE_FORMAT_WRAPPER, "LisaEm ProFile disk image", lisaem_probe, lisaem_open,
     nullptr},
    {"dc42", IMAGE_FORMAT_WRAPPER, "Disk Copy 4.2 disk image", dc42_probe, dc42_open, nullptr},
    {"cd2352", IMAGE_FORMAT_WRAPPER, "CD-ROM MODE1/2352 raw image", cd_test, cd_open, nullptr},
    {"hqx", IMAGE_FORMAT_WRAPPER, "BinHex 4.0", hqx_probe, hqx_open, nullptr},
    {"bin", IMAGE_FORMAT_WRAPPER, "MacBinary", bin_probe, bin_open, nullptr},
    {"gz", IMAGE_FORMAT_WRAPPER, "gzip", gz_probe, gz_open, nullptr},
};

const image_format_t *rows[IMAGE_FORMAT_MAX];
size_t row_count;
image_member_opener_fn member_opener;

// A nonzero row_count means the table is filled. The public functions call this before using the
// table; if a row were added first, the built-in rows would never be loaded.
void fill_registry()
{
    if (row_count)
        return;
    for (const image_format_t &row : builtin)
        rows[row_count++] = &row;
}

// The layers that member_open unwraps, where the outer source is itself an archive with an entry
// in it.
bool is_member_layer(const char *name)
{
    return !std::strcmp(name, "hqx") || !std::strcmp(name, "bin") || !std::strcmp(name, "gz");
}

// Replaces the reference in a result slot, so when a format occurs at several depths the innermost
// one is what remains.
void keep(source_t **slot, source_t *source)
{
    source_release(*slot);
    *slot = source_retain(source);
}

}  // namespace

// Stores the pointer, not a copy, so the row and its name must outlive the table. A null row, a
// missing name, a full table or a name already present is ignored without notice; built-in rows
// therefore cannot be replaced.
void image_format_register(const image_format_t *row)
{
    fill_registry();
    if (!row || !row->name || row_count >= IMAGE_FORMAT_MAX)
        return;
    for (size_t i = 0; i < row_count; i++)
        if (std::strcmp(rows[i]->name, row->name) == 0)
            return;
    rows[row_count++] = row;
}

// Passing null removes the hook, which also changes what image_format_is_container answers for
// hqx, bin and gz.
void image_format_set_member_opener(image_member_opener_fn hook)
{
    fill_registry();
    member_opener = hook;
}

// Returns the live table, not a snapshot: rows registered later appear beyond the count given
// here.
const image_format_t *const *image_format_rows(size_t *count)
{
    fill_registry();
    if (count)
        *count = row_count;
    return rows;
}

// Returns 0 even when a layer fails to open, so callers must look at r->error and
// r->failed_format. The caller's own references are untouched, and the result must be released
// with image_format_result_free.
int image_format_detect(source_t *data, source_t *rsrc, image_format_result_t *r)
{
    fill_registry();
    if (!r)
        return 0;
    std::memset(r, 0, sizeof *r);
    source_t *cur = source_retain(data), *cur_rsrc = source_retain(rsrc);
    // The cap stops endlessly nested input. When it is reached, the result holds the eighth inner
    // source, possibly still wrapped, with no error set.
    for (int layer = 0; cur && layer < kMaxLayers; layer++) {
        image_probe_t probe = {};
        probe.data = cur;
        probe.rsrc = cur_rsrc;
        if (source_probe_load(&probe.window, cur) != 0)
            break;
        const image_format_t *chosen = nullptr;
        for (size_t i = 0; i < row_count && !chosen; i++)
            if (rows[i]->klass == IMAGE_FORMAT_WRAPPER && rows[i]->probe && rows[i]->open_wrapper &&
                rows[i]->probe(&probe))
                chosen = rows[i];
        // The normal end: nothing recognises the bytes as a wrapper, so cur is the innermost
        // image.
        if (!chosen) {
            source_probe_free(&probe.window);
            break;
        }
        source_t *inner = nullptr, *inner_rsrc = nullptr;
        int rc = chosen->open_wrapper(&probe, &inner, &inner_rsrc);
        // Freed only after the opener has run, because openers such as dc42_open parse the header
        // again from this window.
        source_probe_free(&probe.window);
        // A wrapper that matched but did not open ends the loop with cur unchanged, so the result
        // still carries the last layer that could be read.
        if (rc != 0 || !inner) {
            source_release(inner);
            source_release(inner_rsrc);
            r->failed_format = chosen->name;
            r->error = rc ? rc : -22;
            break;
        }
        // Builds the list from the outside in: gzip around a Disk Copy image gives "gz+dc42". An
        // overlong list is cut off by snprintf, and len stays below the buffer size, so the
        // subtraction cannot wrap.
        size_t len = std::strlen(r->encoding);
        std::snprintf(r->encoding + len, sizeof r->encoding - len, "%s%s", len ? "+" : "",
                      chosen->name);
        // These slots hold the source before unwrapping, so its tags, tracks or archive entries
        // stay reachable although r->data shows only the inner bytes.
        if (!std::strcmp(chosen->name, "dc42"))
            keep(&r->dc42, cur);
        else if (!std::strcmp(chosen->name, "moof"))
            keep(&r->moof, cur);
        else if (is_member_layer(chosen->name)) {
            keep(&r->container, cur);
            r->container_format = chosen->name;
        }
        // From here on the inner source has to keep its parent alive itself.
        source_release(cur);
        source_release(cur_rsrc);
        cur = inner;
        cur_rsrc = inner_rsrc;
    }
    r->data = cur;
    r->rsrc = cur_rsrc;
    return 0;
}

// Clearing the struct at the end makes a second call on the same result harmless.
void image_format_result_free(image_format_result_t *r)
{
    if (!r)
        return;
    source_release(r->data);
    source_release(r->rsrc);
    source_release(r->dc42);
    source_release(r->moof);
    source_release(r->container);
    std::memset(r, 0, sizeof *r);
}

namespace {

// Needs a filled table, which its callers ensure. The returned row is only a match by probe;
// nothing has been opened.
const image_format_t *first_container(source_t *data, source_t *rsrc)
{
    image_probe_t probe = {};
    probe.data = data;
    probe.rsrc = rsrc;
    if (!data || source_probe_load(&probe.window, data) != 0)
        return nullptr;
    const image_format_t *found = nullptr;
    for (size_t i = 0; i < row_count && !found; i++)
        if (rows[i]->klass == IMAGE_FORMAT_CONTAINER && rows[i]->probe && rows[i]->probe(&probe))
            found = rows[i];
    source_probe_free(&probe.window);
    return found;
}

}  // namespace

// Unwraps first, then tries a container row on the innermost bytes. If that yields nothing and a
// member layer was passed, the hook gets that archive source instead. Any failure is reported as
// -20, whatever the cause.
void *image_format_open_image(source_t *data, source_t *rsrc, const char **format, int *error)
{
    fill_registry();
    if (format)
        *format = nullptr;
    image_format_result_t r;
    image_format_detect(data, rsrc, &r);
    void *opened = nullptr;
    const image_format_t *row = first_container(r.data, r.rsrc);
    if (row && row->open_container && (opened = row->open_container(r.data, r.rsrc)) && format)
        *format = row->name;
    if (!opened && member_opener && r.container) {
        opened = member_opener(r.container, r.container_format, 1, 1);
        if (opened && format)
            *format = r.container_format;
    }
    // Releases the sources before returning, so an opened object must hold its own references to
    // what it reads. Only the static or registered format name is passed on, never a pointer into
    // r.
    image_format_result_free(&r);
    if (error)
        *error = opened ? 0 : -20;
    return opened;
}

// Answers from the outermost layer by probing alone, so a true result does not promise that
// image_format_open_image will succeed.
bool image_format_is_container(source_t *data, source_t *rsrc)
{
    fill_registry();
    image_probe_t probe = {};
    probe.data = data;
    probe.rsrc = rsrc;
    if (!data || source_probe_load(&probe.window, data) != 0)
        return false;
    const image_format_t *wrapper = nullptr;
    bool container = false;
    for (size_t i = 0; i < row_count; i++) {
        if (!rows[i]->probe)
            continue;
        if (rows[i]->klass == IMAGE_FORMAT_WRAPPER && !wrapper && rows[i]->probe(&probe))
            wrapper = rows[i];
    }
    // Container rows count only if no wrapper matched, the same precedence that unwrapping gives.
    if (!wrapper)
        for (size_t i = 0; i < row_count && !container; i++)
            container = rows[i]->klass == IMAGE_FORMAT_CONTAINER && rows[i]->probe(&probe);
    source_probe_free(&probe.window);
    // Any disk image wrapper counts as a container by itself, but hqx, bin and gz only while a
    // member opener is set to show their contents.
    if (wrapper)
        return !is_member_layer(wrapper->name) || member_opener;
    return container;
}

// Looks at the given bytes without unwrapping: a gzipped volume is not identified by its inner
// format unless the caller runs detection first.
const image_format_t *image_format_identify(source_t *data, source_t *rsrc)
{
    fill_registry();
    return first_container(data, rsrc);
}
