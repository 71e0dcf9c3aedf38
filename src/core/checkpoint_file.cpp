// Checkpoint files: version 2 (written block by block by a file stream, with
// run-length compression of larger blocks) and version 3 (a quick stream's
// in-memory body written in one piece at its close). Both carry this build's
// identifier; a file from any other build is refused, since the block order is
// only valid for the build that wrote it. A target is only ever replaced by
// renaming a finished temporary file over it.
#include "core/bgjob.h"
#include "core/bgjob_internal.h"
#include "core/checkpoint_stream.h"
#include "core/codec/codec.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/run_lock.h"
#include "core/storage/storage.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char SIGNATURE[] = "TQCHKPT";
constexpr size_t SIGNATURE_LEN = 7;
constexpr size_t BUILD_ID_LEN = 20;
constexpr size_t COMMON_HEADER = SIGNATURE_LEN + 1 + BUILD_ID_LEN;  // 28
constexpr size_t STDIO_BUFFER = 1048576;
constexpr size_t QUICK_INITIAL = 8388608;
constexpr size_t RLE_PIECE = 4194304;
constexpr size_t RLE_MIN_BLOCK = 64;
constexpr uint32_t SOURCE_NAME_CAP = 4096;
constexpr size_t FILE_PIECE = 8192;
constexpr uint64_t STOP_LOOK = 1048576;  // bytes saved between looks for a stop

// Process-wide quick-stream state: one buffer reused by every quick stream.
uint8_t *quick_buf;
size_t quick_cap;
std::string quick_target;
std::string quick_final;
mode_t quick_mode;
bool quick_pending;
// Why the last file stream could not be opened for writing.
std::string write_failure;
// The errno of the call that failed the last file stream's write (a write,
// its flush, its close or its file's taking its name), kept as it was: what
// is taken away after it fails says nothing of why.
int write_errno;

// The errno of the failed call that is to fail the stream, kept where none
// is kept yet.
void keep_write_errno()
{
    if (!write_errno)
        write_errno = errno ? errno : EIO;
}

checkpoint_t *stream_new(bool with_file)
{
    // The stdio buffer needs no clearing: only the record is zeroed.
    size_t extra = with_file ? STDIO_BUFFER : 0;
    auto *s = static_cast<checkpoint_t *>(malloc(sizeof(checkpoint_t) + extra));
    if (!s)
        return nullptr;
    memset(s, 0, sizeof *s);
    if (with_file)
        s->iobuf = reinterpret_cast<char *>(s + 1);
    return s;
}

void stream_free(checkpoint_t *s)
{
    if (s->door)
        output_door_close(s->door, false, nullptr, 0);
    delete s->door;
    free(s->final_path);
    free(s);
}

FILE *open_buffered(checkpoint_t *s, const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (f)
        setvbuf(f, s->iobuf, _IOFBF, STDIO_BUFFER);
    return f;
}

void fill_common_header(uint8_t *p, char version)
{
    memcpy(p, SIGNATURE, SIGNATURE_LEN);
    p[SIGNATURE_LEN] = uint8_t(version);
    memcpy(p + SIGNATURE_LEN + 1, system_build_date(), BUILD_ID_LEN);
}

// ---- Version-2 writing ---------------------------------------------------

// Reports the stream's progress; true, with the stream failed, when the job
// it runs in was stopped. The line that ran it says so; the stream logs
// nothing of its own.
bool stopped(checkpoint_t *s)
{
    bgjob_progress(s->saved, 0);
    int stop = bgjob_stopped();
    if (stop) {
        s->stopped = 1;
        ckpt_fail(s);
    }
    return stop != 0;
}

// Counts n bytes of state about to be saved (before compression: a blank
// disk costs its reading, not its writing) or restored. After each MiB the
// stream reports its progress and looks whether the job it runs in was
// stopped (the shell's line interrupted): a stop fails the stream, so that a
// large disk does not hold the line for long. A save's close then removes
// the temporary file; a restore is refused as any failed read refuses it.
bool going(checkpoint_t *s, uint64_t n)
{
    s->saved += n;
    if (s->saved - s->looked < STOP_LOOK)
        return true;
    s->looked = s->saved;
    return !stopped(s);
}

// Writes n bytes or fails the stream with fmt, which quotes the bytes written.
bool put(checkpoint_t *s, const void *data, size_t n, const char *fmt)
{
    size_t wrote = n ? fwrite(data, 1, n, s->file) : 0;
    if (wrote == n)
        return true;
    keep_write_errno();
    ckpt_failf(s, fmt, wrote);
    return false;
}

bool put_le(checkpoint_t *s, uint64_t v, int bytes, const char *fmt)
{
    uint8_t b[8];
    ckpt_put_le(b, v, bytes);
    return put(s, b, size_t(bytes), fmt);
}

bool put_data(checkpoint_t *s, const void *data, size_t n)
{
    size_t wrote = n ? fwrite(data, 1, n, s->file) : 0;
    if (wrote == n)
        return true;
    keep_write_errno();
    ckpt_failf(s, "Error: Failed to write %zu bytes to checkpoint (wrote %zu)", n, wrote);
    return false;
}

bool put_source(checkpoint_t *s, const char *file, int line)
{
    size_t name_len = file ? strlen(file) : 0;
    return put_le(s, name_len, 4,
                  "Error: Failed to write filename length to checkpoint (wrote %zu)") &&
           put(s, file, name_len, "Error: Failed to write filename to checkpoint (wrote %zu)") &&
           put_le(s, uint32_t(line), 4,
                  "Error: Failed to write line number to checkpoint (wrote %zu)");
}

// The compressed form: the encodings of consecutive pieces of at most 4 MiB,
// one after another. The total is written before the data, so every piece is
// encoded twice rather than holding the whole encoding.
void put_compressed(checkpoint_t *s, const uint8_t *data, size_t size)
{
    int status = 0;
    codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, RLE_PIECE, -1, &status);
    size_t bound = size_t(codec_encode_bound(CODEC_TQRLE, std::min(size, RLE_PIECE)));
    uint8_t *out = enc ? static_cast<uint8_t *>(malloc(bound)) : nullptr;
    if (!out) {
        ckpt_failf(s, "Error: Out of memory for RLE compression (%zu bytes)", bound);
        codec_encoder_free(enc);
        return;
    }
    uint64_t total = 0;
    for (int pass = 0; pass < 2 && !s->failed; pass++) {
        if (pass == 1) {
            uint8_t flag = 1;
            if (!put_data(s, &flag, 1) ||
                !put_le(s, total, 8, "Error: Failed to write %zu bytes to checkpoint"))
                break;
        }
        for (size_t off = 0; off < size; off += RLE_PIECE) {
            // A block as large as the RAM of a big machine is looked through
            // for a stop piece by piece, not only before it.
            if (off && stopped(s))
                break;
            size_t piece = std::min(RLE_PIECE, size - off);
            int64_t n = codec_encoder_encode(enc, data + off, piece, out, bound);
            if (n < 0) {
                ckpt_failf(s, "Error: RLE compression failed: %s", codec_status_text(int(n)));
                break;
            }
            if (pass == 0)
                total += uint64_t(n);
            else if (size_t wrote = fwrite(out, 1, size_t(n), s->file); wrote != size_t(n)) {
                keep_write_errno();
                ckpt_failf(s, "Error: Failed to write %zu RLE bytes to checkpoint (wrote %zu)",
                           size_t(n), wrote);
                break;
            }
        }
    }
    free(out);
    codec_encoder_free(enc);
}

// ---- Version-2 reading ---------------------------------------------------

bool get(checkpoint_t *s, void *data, size_t n, const char *fmt)
{
    size_t got = n ? fread(data, 1, n, s->file) : 0;
    if (got == n)
        return true;
    ckpt_failf(s, fmt, got);
    return false;
}

bool get_le(checkpoint_t *s, uint64_t *v, int bytes, const char *fmt)
{
    uint8_t b[8];
    if (!get(s, b, size_t(bytes), fmt))
        return false;
    *v = ckpt_get_le(b, bytes);
    return true;
}

// The writer's source location stored with a block; *name is allocated
// (NULL when none was stored).
bool get_source(checkpoint_t *s, char **name, uint32_t *line)
{
    *name = nullptr;
    uint64_t len = 0, v = 0;
    if (!get_le(s, &len, 4, "Error: Failed to read filename length from checkpoint (got %zu)"))
        return false;
    if (len > SOURCE_NAME_CAP) {
        ckpt_failf(s, "Error: checkpoint block claims a %u-byte filename (cap %u); refusing",
                   unsigned(len), SOURCE_NAME_CAP);
        return false;
    }
    if (len) {
        *name = static_cast<char *>(malloc(len + 1));
        if (!*name) {
            ckpt_failf(s, "Error: Out of memory reading checkpoint filename");
            return false;
        }
        size_t got = fread(*name, 1, len, s->file);
        (*name)[got] = '\0';
        if (got != len) {
            ckpt_failf(s, "Error: Failed to read filename from checkpoint (got %zu, expected %u)",
                       got, unsigned(len));
            return false;
        }
    }
    if (!get_le(s, &v, 4, "Error: Failed to read saved line from checkpoint (got %zu)"))
        return false;
    *line = uint32_t(v);
    return true;
}

// Serves the decoder at most the block's compressed bytes from the file.
struct rle_input_t {
    FILE *file;
    uint64_t left;
};

int64_t rle_read(void *user, void *buf, size_t cap)
{
    auto *in = static_cast<rle_input_t *>(user);
    if (in->left == 0)
        return 0;
    size_t got = fread(buf, 1, size_t(std::min<uint64_t>(cap, in->left)), in->file);
    if (got == 0)
        return CODEC_E_TRUNCATED;
    in->left -= got;
    return int64_t(got);
}

bool get_compressed(checkpoint_t *s, uint8_t *data, size_t size, const char *file, int line)
{
    uint64_t stored = 0;
    if (!get_le(s, &stored, 8, "Error: Failed to read RLE compressed size from checkpoint"))
        return false;
    // The encoder never emits more than 6 bytes per 4 input bytes; anything
    // beyond that is damage, refused before it is read.
    if (stored > 3 * uint64_t(size) + 16) {
        ckpt_failf(s, "Error: v2 RLE compressed size %llu is impossible for a %zu-byte block",
                   (unsigned long long)stored, size);
        return false;
    }
    rle_input_t in{s->file, stored};
    codec_decoder_spec_t setup{};
    setup.read = rle_read;
    setup.user = &in;
    setup.expected_size = size;
    setup.exact = 1;
    codec_decoder_t *dec = codec_decoder_new(CODEC_TQRLE, &setup, nullptr);
    size_t done = 0;
    int r = CODEC_E_NOMEM;
    while (dec) {
        size_t n = 0;
        r = codec_decoder_read(dec, data + done, std::min(RLE_PIECE, size - done), &n);
        done += n;
        if (r != CODEC_MORE || stopped(s))
            break;
    }
    codec_decoder_free(dec);
    if (s->failed)
        return false;
    bool ok = r == CODEC_END && done == size;
    while (ok && in.left > 0) {
        long step = long(std::min<uint64_t>(in.left, RLE_PIECE));
        if (fseek(s->file, step, SEEK_CUR) != 0)
            ok = false;
        in.left -= uint64_t(step);
    }
    if (!ok)
        ckpt_failf(s, "Error: RLE decompression failed for %zu-byte block at %s:%d", size,
                   ckpt_or_unknown(file), line);
    return ok;
}

// ---- Header check --------------------------------------------------------

void header_note(int verbose, const char *fmt_verbose, const char *fmt_quiet, const char *path)
{
    if (verbose)
        ckpt_log(0, fmt_verbose, path);
    else
        ckpt_log(1, fmt_quiet, path);
}

// ---- Quick close ---------------------------------------------------------

void quick_job_done(bool success, const char *error, void *, const char *, double elapsed_ms)
{
    ckpt_quick_done(success, error, elapsed_ms);
}

void quick_write(checkpoint_t *s)
{
    fill_common_header(s->buf, '3');
    uint64_t body = s->end - CKPT_QUICK_HEADER;
    ckpt_put_le(s->buf + COMMON_HEADER, body, 8);
    ckpt_put_le(s->buf + COMMON_HEADER + 8, body, 8);

    // The disks commit to what the file names before it is written, keeping
    // the commit the file before names within reach until this one stands.
    if (storage_snapshots_prepare() != 0) {
        ckpt_failf(s, "Error: quick checkpoint write failed: the disks could not be committed");
        quick_pending = false;
        system_checkpoint_done(false, "the disks could not be committed", 0);
        return;
    }
    const std::string &final_path = quick_final.empty() ? quick_target : quick_final;
    if (bgjob_submit_write(s->buf, s->end, final_path.c_str(), quick_mode, quick_job_done,
                           nullptr) != 0) {
        quick_pending = true;
        return;
    }
    char error[BGJOB_RESULT_SIZE] = "";
    double start = bgjob_now_ms();
    int rc = bgjob_write_file(s->buf, s->end, final_path.c_str(), quick_mode, error, sizeof error);
    double elapsed = bgjob_now_ms() - start;
    if (rc != 0)
        ckpt_failf(s, "Error: quick checkpoint write failed: %s", error);
    quick_pending = false;
    system_checkpoint_done(rc == 0, rc != 0 ? error : nullptr, elapsed);
}

// ---- Version-3 reading ---------------------------------------------------

// A compressed body is decoded once without keeping it, so that damage is
// refused before the full body size is allocated.
bool rle_body_valid(const uint8_t *stored, size_t stored_size, uint64_t body_size)
{
    codec_decoder_spec_t setup{};
    setup.input = stored;
    setup.input_len = stored_size;
    setup.expected_size = body_size;
    codec_decoder_t *dec = codec_decoder_new(CODEC_TQRLE, &setup, nullptr);
    static uint8_t scratch[65536];
    uint64_t total = 0;
    int r = CODEC_E_NOMEM;
    while (dec) {
        size_t n = 0;
        r = codec_decoder_read(dec, scratch, sizeof scratch, &n);
        total += n;
        if (r != CODEC_MORE)
            break;
    }
    codec_decoder_free(dec);
    return r == CODEC_END && total == body_size;
}

// Loads a version-3 body into an in-memory reading stream; false when the
// file is refused (the stream failed with the message logged).
bool load_v3(checkpoint_t *s, FILE *f, const char *path)
{
    uint8_t b[8];
    if (fread(b, 1, 8, f) != 8) {
        ckpt_failf(s, "Error: Failed to read v3 uncompressed size from %s", path);
        return false;
    }
    uint64_t body_size = ckpt_get_le(b, 8);
    if (fread(b, 1, 8, f) != 8) {
        ckpt_failf(s, "Error: Failed to read v3 compressed size from %s", path);
        return false;
    }
    uint64_t stored_size = ckpt_get_le(b, 8);
    if (body_size > CHECKPOINT_MAX_ALLOC || stored_size > CHECKPOINT_MAX_ALLOC) {
        ckpt_failf(s, "Error: v3 size header (%llu / %llu) exceeds CHECKPOINT_MAX_ALLOC (%zu)",
                   (unsigned long long)body_size, (unsigned long long)stored_size,
                   CHECKPOINT_MAX_ALLOC);
        return false;
    }
    // A body the file does not hold is refused before anything is allocated.
    struct stat st;
    long at = ftell(f);
    if (fstat(fileno(f), &st) != 0 || at < 0 || uint64_t(st.st_size) < uint64_t(at) ||
        uint64_t(st.st_size) - uint64_t(at) < stored_size) {
        ckpt_failf(s, "Error: Failed to read v3 compressed data from %s", path);
        return false;
    }
    auto *stored = static_cast<uint8_t *>(malloc(std::max<size_t>(stored_size, 1)));
    if (!stored) {
        ckpt_failf(s, "Error: Out of memory for v3 decompression (%llu bytes)",
                   (unsigned long long)stored_size);
        return false;
    }
    if (fread(stored, 1, stored_size, f) != stored_size) {
        ckpt_failf(s, "Error: Failed to read v3 compressed data from %s", path);
        free(stored);
        return false;
    }
    uint8_t *body = stored;
    if (body_size != stored_size) {
        body = nullptr;
        if (rle_body_valid(stored, stored_size, body_size)) {
            body = static_cast<uint8_t *>(malloc(std::max<size_t>(body_size, 1)));
            if (!body) {
                ckpt_failf(s, "Error: Out of memory for v3 decompressed data (%llu bytes)",
                           (unsigned long long)body_size);
                free(stored);
                return false;
            }
            if (codec_decode_buffer(CODEC_TQRLE, stored, stored_size, body, body_size) !=
                int64_t(body_size)) {
                free(body);
                body = nullptr;
            }
        }
        free(stored);
        if (!body) {
            ckpt_failf(s, "Error: v3 RLE decompression failed for %s", path);
            return false;
        }
    }
    s->buf = body;
    s->cap = s->end = body_size;
    s->owns_buf = 1;
    return true;
}

}  // namespace

// ---- Blocks on file streams ------------------------------------------------

void ckpt_file_write_block(checkpoint_t *s, const void *data, size_t size, const char *type,
                           const char *file, int line)
{
    if (!going(s, size) ||
        !put_le(s, size, 8, "Error: Failed to write size header to checkpoint (wrote %zu)") ||
        !put_le(s, ckpt_tag(type), 4,
                "Error: Failed to write block tag to checkpoint (wrote %zu)") ||
        !put_source(s, file, line))
        return;
    if (size < RLE_MIN_BLOCK) {
        uint8_t flag = 0;
        if (put_data(s, &flag, 1))
            put_data(s, data, size);
        return;
    }
    put_compressed(s, static_cast<const uint8_t *>(data), size);
}

bool ckpt_file_read_block(checkpoint_t *s, void *data, size_t size, const char *type,
                          const char *file, int line)
{
    uint64_t stored_size = 0, tag = 0, flag = 0;
    if (!going(s, size) ||
        !get_le(s, &stored_size, 8,
                "Error: Failed to read size header from checkpoint (got %zu)") ||
        !get_le(s, &tag, 4, "Error: Failed to read block tag from checkpoint (got %zu)") ||
        !ckpt_check_tag(s, uint32_t(tag), type, file, line))
        return false;
    char *saved_name = nullptr;
    uint32_t saved_line = 0;
    bool ok = get_source(s, &saved_name, &saved_line);
    if (ok && stored_size != size) {
        ckpt_failf(s,
                   "Error: Checkpoint size mismatch: expected %zu at %s:%d but file contains %llu "
                   "at %s:%d",
                   size, ckpt_or_unknown(file), line, (unsigned long long)stored_size,
                   ckpt_or_unknown(saved_name), int(saved_line));
        ok = false;
    }
    free(saved_name);
    if (!ok || !get_le(s, &flag, 1, "Error: Failed to read compression flag from checkpoint"))
        return false;
    if (flag == 0) {
        size_t got = size ? fread(data, 1, size, s->file) : 0;
        if (got != size)
            ckpt_failf(s, "Error: Failed to read %zu bytes from checkpoint (got %zu)", size, got);
        return got == size;
    }
    if (flag == 1)
        return get_compressed(s, static_cast<uint8_t *>(data), size, file, line);
    ckpt_failf(s, "Error: Unknown compression flag 0x%02x in checkpoint", unsigned(flag));
    return false;
}

bool ckpt_file_peek_blocks(checkpoint_t *s, ckpt_block_visit_fn visit, void *user)
{
    // Positioned reads of the descriptor leave the stream's own position and
    // buffer alone; ftell is the reading position, buffered bytes included.
    struct stat st;
    const int fd = fileno(s->file);
    const long start = ftell(s->file);
    if (start < 0 || fstat(fd, &st) != 0)
        return false;
    const uint64_t file_size = uint64_t(st.st_size);
    // Reads n header bytes at `at`, within the file; moves at past them.
    auto header = [&](uint64_t &at, uint8_t *out, size_t n) {
        if (at > file_size || file_size - at < n || pread(fd, out, n, off_t(at)) != ssize_t(n))
            return false;
        at += n;
        return true;
    };
    bool ended = false;
    uint64_t at = uint64_t(start), walked = 0, looked = 0;
    for (;;) {
        // size, tag, source name length; the name; line, compression flag.
        uint8_t head[16], tail[5], stored[8];
        if (!header(at, head, sizeof head))
            break;
        const uint64_t size = ckpt_get_le(head, 8);
        const uint64_t name_len = ckpt_get_le(head + 12, 4);
        if (name_len > SOURCE_NAME_CAP || file_size - at < name_len)
            break;
        at += name_len;
        if (!header(at, tail, sizeof tail) || tail[4] > 1)
            break;
        uint64_t body = size;
        if (tail[4] == 1) {
            if (!header(at, stored, sizeof stored))
                break;
            body = ckpt_get_le(stored, 8);
            if (body > 3 * size + 16)  // as get_compressed refuses it
                break;
        }
        if (file_size - at < body)
            break;
        if (!visit(user, size)) {
            ended = true;
            break;
        }
        at += body;
        // A long walk (a large blank disk's blocks) stops as reading does.
        walked += size;
        if (walked - looked >= STOP_LOOK) {
            looked = walked;
            if (stopped(s))
                break;
        }
    }
    return ended;
}

uint32_t ckpt_file_peek_tag(checkpoint_t *s)
{
    // The block head is size (8 bytes), then the tag (4 bytes).
    uint8_t head[12];
    const long start = ftell(s->file);
    if (start < 0 ||
        pread(fileno(s->file), head, sizeof head, off_t(start)) != ssize_t(sizeof head))
        return 0;
    return uint32_t(ckpt_get_le(head + 8, 4));
}

bool ckpt_file_write_content_head(checkpoint_t *s, const char *path, uint64_t content,
                                  const char *file, int line)
{
    size_t path_len = path ? strlen(path) : 0;
    const char *wfmt = "Error: Failed to write %zu bytes to checkpoint";
    uint8_t flag = 1;
    return put_le(s, path_len + 13 + content, 8, wfmt) && put_source(s, file, line) &&
           put_le(s, path_len, 4, wfmt) && put_data(s, path, path_len) && put_data(s, &flag, 1) &&
           put_le(s, content, 8, wfmt);
}

void ckpt_file_write_content_block(checkpoint_t *s, const char *name, const void *data, size_t size,
                                   const char *file, int line)
{
    if (going(s, size) && ckpt_file_write_content_head(s, name, size, file, line))
        put_data(s, data, size);
}

void ckpt_file_write_file_block(checkpoint_t *s, const char *path, const char *file, int line)
{
    size_t path_len = path ? strlen(path) : 0;
    FILE *src = path_len ? fopen(path, "rb") : nullptr;
    uint64_t content = 0;
    if (src && fseek(src, 0, SEEK_END) == 0) {
        long end = ftell(src);
        content = end > 0 ? uint64_t(end) : 0;
        rewind(src);
    }
    bool ok = ckpt_file_write_content_head(s, path, content, file, line);
    uint8_t piece[FILE_PIECE];
    for (uint64_t left = content; ok && left > 0;) {
        size_t want = size_t(std::min<uint64_t>(left, sizeof piece));
        if (!going(s, want))
            break;
        if (fread(piece, 1, want, src) != want) {
            ckpt_failf(s, "Error: cannot read '%s' for checkpoint write: source file missing",
                       path);
            break;
        }
        ok = put_data(s, piece, want);
        left -= want;
    }
    if (src)
        fclose(src);
}

size_t ckpt_file_read_file_block(checkpoint_t *s, void *buffer, size_t cap, char **out_path)
{
    uint64_t block_size = 0, path_len = 0, flag = 0, content = 0;
    char *saved_name = nullptr;
    uint32_t saved_line = 0;
    if (!get_le(s, &block_size, 8, "Error: Failed to read size header from checkpoint (got %zu)") ||
        !get_source(s, &saved_name, &saved_line)) {
        free(saved_name);
        return 0;
    }
    free(saved_name);
    if (!get_le(s, &path_len, 4, "Error: Failed to read filename length from checkpoint (got %zu)"))
        return 0;
    if (path_len > SOURCE_NAME_CAP) {
        ckpt_failf(s, "Error: checkpoint block claims a %u-byte filename (cap %u); refusing",
                   unsigned(path_len), SOURCE_NAME_CAP);
        return 0;
    }
    char path[SOURCE_NAME_CAP + 1];
    size_t got = path_len ? fread(path, 1, path_len, s->file) : 0;
    path[got] = '\0';
    if (got != path_len) {
        ckpt_failf(s, "Error: Failed to read filename from checkpoint (got %zu, expected %u)", got,
                   unsigned(path_len));
        return 0;
    }
    if (!get_le(s, &flag, 1, "Error: Failed to read compression flag from checkpoint"))
        return 0;
    if (flag == 0) {
        ckpt_failf(s, "Error: consolidated checkpoint file block for '%s' carries no content",
                   path_len ? path : "(unnamed)");
        return 0;
    }
    if (!get_le(s, &content, 8, "Error: Failed to read size header from checkpoint (got %zu)"))
        return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t copied = 0;
    uint8_t piece[FILE_PIECE];
    for (uint64_t left = content; left > 0;) {
        size_t want = size_t(std::min<uint64_t>(left, sizeof piece));
        if (!going(s, want))
            return copied;
        size_t n = fread(piece, 1, want, s->file);
        size_t keep = out ? std::min(n, cap - copied) : 0;
        if (keep)
            memcpy(out + copied, piece, keep);
        copied += keep;
        if (n != want) {
            ckpt_failf(s, "Error: Failed to read %zu bytes from checkpoint (got %zu)", want, n);
            return copied;
        }
        left -= want;
    }
    if (out_path && path_len)
        *out_path = strdup(path);
    return copied;
}

// ---- Header probes ---------------------------------------------------------

int ckpt_check_header(FILE *file, const char *path, int verbose, char *out_version)
{
    if (out_version)
        *out_version = 0;
    uint8_t head[COMMON_HEADER];
    if (fread(head, 1, 8, file) != 8) {
        header_note(verbose, "Error: %s is not a valid checkpoint (too short)",
                    "%s: too short to be a checkpoint", path);
        return 2;
    }
    char version = char(head[SIGNATURE_LEN]);
    bool valid = memcmp(head, SIGNATURE, SIGNATURE_LEN) == 0 && (version == '2' || version == '3');
    if (!valid && verbose) {
        ckpt_log(0, "Error: %s is not a valid Tovalune checkpoint (bad signature)", path);
        return 2;
    }
    if (valid && out_version)
        *out_version = version;
    if (fread(head + 8, 1, BUILD_ID_LEN, file) != BUILD_ID_LEN) {
        header_note(verbose, "Error: Failed to read build ID from %s",
                    "%s: too short to be a checkpoint", path);
        return 2;
    }
    if (!valid) {
        ckpt_log(1, "%s: not a checkpoint this build reads (bad signature)", path);
        return 2;
    }
    if (memcmp(head + 8, system_build_date(), BUILD_ID_LEN) == 0)
        return 0;
    if (verbose) {
        ckpt_log(0, "Error: Checkpoint build ID mismatch in %s", path);
        ckpt_log(0, "  checkpoint: %.20s", reinterpret_cast<const char *>(head + 8));
        ckpt_log(0, "  current:    %s", system_build_date());
    } else {
        ckpt_log(1, "%s: saved by another build (%.20s); only that build can restore it", path,
                 reinterpret_cast<const char *>(head + 8));
    }
    return 1;
}

bool ckpt_file_build(const char *path, char out[BUILD_ID_LEN + 1])
{
    out[0] = '\0';
    uint8_t head[COMMON_HEADER];
    FILE *f = path ? fopen(path, "rb") : nullptr;
    bool read = f && fread(head, 1, sizeof head, f) == sizeof head;
    if (f)
        fclose(f);
    if (!read || memcmp(head, SIGNATURE, SIGNATURE_LEN) != 0 ||
        (head[SIGNATURE_LEN] != '2' && head[SIGNATURE_LEN] != '3'))
        return false;
    memcpy(out, head + SIGNATURE_LEN + 1, BUILD_ID_LEN);
    out[BUILD_ID_LEN] = '\0';
    return true;
}

int ckpt_probe_file(const char *path)
{
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return 2;
    int r = ckpt_check_header(f, path, 0, nullptr);
    fclose(f);
    return r;
}

bool ckpt_file_valid(const char *path)
{
    return ckpt_probe_file(path) == 0;
}

// ---- Opening and closing -------------------------------------------------

checkpoint_t *ckpt_open_write(const char *path, int file_backed, unsigned mode)
{
    write_failure.clear();
    write_errno = 0;
    if (!path)
        return nullptr;
    if (!file_backed) {
        ckpt_wait_quick();
        // What runs stopped dead left of this file goes as it is written
        // again (bgjob_write_file); this run's write is done first.
        checkpoint_t *s = stream_new(false);
        if (!s)
            return nullptr;
        if (quick_buf) {
            s->buf = quick_buf;
            s->cap = quick_cap;
            quick_buf = nullptr;
            quick_cap = 0;
        } else {
            s->buf = static_cast<uint8_t *>(malloc(QUICK_INITIAL));
            s->cap = QUICK_INITIAL;
            if (!s->buf) {
                ckpt_log(0, "Error: Failed to allocate quick checkpoint buffer (%d bytes)",
                         int(QUICK_INITIAL));
                stream_free(s);
                return nullptr;
            }
        }
        memset(s->buf, 0, CKPT_QUICK_HEADER);
        s->end = CKPT_QUICK_HEADER;
        s->writing = 1;
        quick_target = path;
        quick_mode = mode_t(mode);
        return s;
    }

    checkpoint_t *s = stream_new(true);
    if (!s)
        return nullptr;
    s->writing = 1;
    s->file_backed = 1;
    s->final_path = strdup(path);
    s->door = new (std::nothrow) output_door_t;
    if (!s->final_path || !s->door) {
        stream_free(s);
        return nullptr;
    }
    // Written under a temporary of its own, locked and marked, that takes
    // the name once whole; never over a file this user could not write.
    char why[BGJOB_MESSAGE_SIZE] = "";
    int rc = output_door_open(s->door, path, mode_t(mode), OUTPUT_DOOR_REPLACE, why, sizeof why);
    if (rc >= 0 && !(s->file = fdopen(s->door->fd, "wb"))) {
        rc = -ENOMEM;
        std::snprintf(why, sizeof why, "cannot write '%s': %s", path, strerror(ENOMEM));
    }
    if (rc < 0) {
        // What stands in the way (standard output among it, or a data
        // folder too full to record the temporary) is said as the door
        // found it; a plain failure of the system is its own text.
        if (rc == -EACCES || rc == -EPERM || rc == -EROFS || rc == -EISDIR || rc == -EINVAL ||
            rc == -ENOSPC || rc == -EDQUOT)
            write_failure = why;
        ckpt_log(0, "Error: %s", why);
        stream_free(s);
        errno = write_errno = -rc;
        return nullptr;
    }
    s->door->fd = -1;  // the stream's now
    setvbuf(s->file, s->iobuf, _IOFBF, STDIO_BUFFER);
    uint8_t head[COMMON_HEADER];
    fill_common_header(head, '2');
    if (fwrite(head, 1, sizeof head, s->file) != sizeof head) {
        keep_write_errno();
        ckpt_log(0, "Error: Failed to write checkpoint header to %s", path);
        fclose(s->file);
        stream_free(s);
        return nullptr;
    }
    return s;
}

checkpoint_t *ckpt_open_read(const char *path)
{
    // A quick buffer that grew for one large machine goes back to its start size.
    if (!quick_pending && quick_buf && quick_cap > QUICK_INITIAL) {
        free(quick_buf);
        quick_buf = nullptr;
        quick_cap = 0;
    }
    ckpt_read_failure_clear();
    if (!path)
        return nullptr;
    checkpoint_t *s = stream_new(true);
    if (!s) {
        ckpt_log(0, "Error: out of memory to read checkpoint %s", path);
        return nullptr;
    }
    FILE *f = open_buffered(s, path, "rb");
    if (!f) {
        // Only here is the file not opened; past it the header check says
        // what is wrong with a file that is not a checkpoint.
        ckpt_log(0, "Error: failed to open checkpoint file for reading: %s: %s", path,
                 strerror(errno));
        stream_free(s);
        return nullptr;
    }
    char version = 0;
    if (int checked = ckpt_check_header(f, path, 1, &version)) {
        fclose(f);
        stream_free(s);
        // The block order is this build's alone. A quick checkpoint holds
        // its disks' writes in their deltas, which nothing else restores.
        char build[BUILD_ID_LEN + 1];
        if (checked == 1 && ckpt_file_build(path, build))
            ckpt_failf(nullptr,
                       "%s was saved by another build (%s); only that build can restore it%s", path,
                       build,
                       version != '3' ? ""
                                      : ". The disk writes it holds stay with it until a quick "
                                        "checkpoint of this machine replaces it; the build that "
                                        "made it can still restore it, or export its disks");
        return nullptr;
    }
    if (version == '2') {
        s->file = f;
        s->file_backed = 1;
        s->final_path = strdup(path);  // named when a stop ends the read
        return s;
    }
    bool loaded = load_v3(s, f, path);
    fclose(f);
    if (!loaded) {
        stream_free(s);
        return nullptr;
    }
    return s;
}

bool ckpt_close(checkpoint_t *s)
{
    if (!s)
        return false;
    bool ok = !s->failed;
    int close_error = 0;  // the door's, when it fails the save
    if (s->writing && !s->file_backed) {
        if (ok)
            quick_write(s);
        ok = !s->failed;
        quick_final.clear();
        if (!quick_buf) {
            quick_buf = s->buf;
            quick_cap = s->cap;
        } else {
            free(s->buf);
        }
    } else if (s->owns_buf) {
        free(s->buf);
    }
    if (s->file) {
        bool flushed = !s->writing || !ok || hostcall::fflush(s->file) == 0;
        if (!flushed) {
            keep_write_errno();
            ckpt_log(0, "Error: cannot write %s out: %s", s->final_path,
                     std::strerror(write_errno));
        }
        ok = ok && flushed;
        bool closed = (s->writing ? hostcall::fclose(s->file) : fclose(s->file)) == 0;
        s->file = nullptr;
        if (s->writing && ok && !closed) {
            keep_write_errno();
            ckpt_log(0, "Error: cannot finish %s: %s", s->final_path, std::strerror(write_errno));
        }
        ok = ok && closed;
    }
    if (s->door) {
        // A file checkpoint reaches the disk before its name replaces the
        // one before it, so that a crash just after never leaves it cut
        // short.
        char why[BGJOB_MESSAGE_SIZE] = "";
        int rc = output_door_close(s->door, ok, why, sizeof why);
        if (ok && rc != 0) {
            // The save's failure is this one, not whatever errno says
            // after: what stood in the way as the door found it.
            ckpt_log(0, "Error: %s", why);
            if (rc == -EACCES || rc == -EPERM || rc == -EROFS || rc == -EEXIST)
                write_failure = why;
            close_error = -rc;
            if (!write_errno)
                write_errno = close_error;
        } else if (ok && why[0])
            // In place all the same; only its name may not last a power loss.
            ckpt_log(0, "Warning: %s", why);
        ok = ok && rc == 0;
        delete s->door;
        s->door = nullptr;
    }
    const bool file_written = s->writing && s->file_backed;
    stream_free(s);
    if (file_written && !ok && write_errno)
        errno = write_errno;
    else if (close_error)
        errno = close_error;
    return ok;
}

// ---- Quick checkpoints -----------------------------------------------------

void ckpt_set_quick_final(const char *path)
{
    if (path)
        quick_final = path;
    else
        quick_final.clear();
}

const char *ckpt_write_failure(void)
{
    return write_failure.c_str();
}

int ckpt_write_errno(void)
{
    return write_errno;
}

bool ckpt_quick_pending(void)
{
    return quick_pending;
}

void ckpt_wait_quick(void)
{
    // The drain delivers every completion, the quick write's included.
    if (quick_pending)
        bgjob_drain();
}

void ckpt_quick_done(bool success, const char *error, double elapsed_ms)
{
    quick_pending = false;
    system_checkpoint_done(success, error, elapsed_ms);
}
