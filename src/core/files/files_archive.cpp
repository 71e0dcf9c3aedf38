// files.archive: unpacking a Mac archive by copying the member tree the
// shell file system shows for it.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/codec/archive.h"
#include "core/files/container.h"
#include "core/files/copy.h"
#include "core/files/files_internal.h"
#include "core/files/files_job.h"
#include "core/files/held_bits.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/storage/hostfs.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/macroman.h"
#include "core/storage/ndif.h"
#include "core/storage/source.h"
#include "core/storage/source_cache.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"

namespace {

// Runs the extraction as a job and turns its result into a code and a message. A stop code is
// passed on unchanged with the job layer's own text, so a cancelled job stays distinct from a
// failed one; any other failure becomes -5.
int files_archive_extract_work(files_job_t *job)
{
    char why[VFS_MESSAGE_MAX] = "";
    int rc = files_archive_extract_to(job->path, job->second_path, why, sizeof why);
    if (rc == 0)
        return 0;
    if (const char *stop = bgjob_stop_text(rc)) {
        std::snprintf(job->message, sizeof job->message, "%s", stop);
        return rc;
    }
    // snprintf returns the length the whole text needed, so n at or above the buffer size means
    // the end was cut off.
    int n = std::snprintf(job->message, sizeof job->message, "extraction of '%s' failed%s%s",
                          job->path ? job->path : "", why[0] ? ": " : "", why);
    // The reason comes last: rather than lose it to a long path, give it alone.
    if (n >= int(sizeof job->message))
        std::snprintf(job->message, sizeof job->message, "%.*s", int(sizeof job->message - 1), why);
    return -5;
}

void method_extract(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc > 0 && args[0].kind == VK_STRING ? args[0].s : nullptr;
    // An empty out_dir counts as not given, and files_archive_extract_to then falls back to ".".
    const char *dir = argc > 1 && args[1].kind == VK_STRING && *args[1].s ? args[1].s : nullptr;
    char reason[VFS_MESSAGE_MAX];
    // Checked before a job is made, so an unusable folder is answered in the call itself and there
    // is nothing to free on this path.
    if (files_folder_named(dir, true, reason, sizeof reason) < 0) {
        *out = val_error("files.archive.extract: cannot extract '%s' into '%s': %s",
                         path ? path : "", dir, reason);
        return;
    }
    files_job_t *job = files_job_new(path, dir);
    if (!job) {
        *out = val_error("files.archive.extract: out of memory");
        return;
    }
    job->work = files_archive_extract_work;
    files_job_run(out, job);
}

// What one import carries from the call to its result. member and origin are heap copies that
// free_import_request frees, and either may be null. choose_member fills member_name, and stats is
// filled when the writer finishes, for files_import_result to read.
struct files_import_req_t {
    char member_name[1536];
    char *member;
    char *origin;
    udif_writer_stats_t stats;
};

// State of a forward-only output that passes bytes to the writer and remembers just the tail.
// After each write window_start + window_length equals written, and window_length is at most
// 65536. expected is ~0 while the size is unknown. error keeps the first failure or stop code,
// since the write hook itself can only answer -1.
struct import_sink_t {
    udif_writer_t *writer;
    uint64_t expected;
    uint64_t written;
    uint8_t window[65536];
    uint64_t window_start;
    uint64_t window_length;
    int32_t error;
};

// Serves reads of recent output from the window, possibly short. After 100000 bytes in small
// blocks the window starts at 34464: a read of 100 bytes at 99990 gives 10, one at 34463 gives -5
// because those bytes have gone to the writer, and one at 100000 gives 0 because nothing is there
// yet.
int64_t import_sink_read(source_t *source, uint64_t offset, void *buffer, uint64_t length)
{
    auto *sink = static_cast<import_sink_t *>(source->impl);
    uint64_t end = sink->window_start + sink->window_length;
    if (offset >= sink->window_start && offset < end) {
        uint64_t n = std::min(length, end - offset);
        std::memcpy(buffer, sink->window + (offset - sink->window_start), n);
        return (int64_t)n;
    }
    return offset < sink->written ? -5 : 0;
}

// While the size is unknown this grows with the output, so a caller must not keep the first
// answer.
uint64_t import_sink_size(source_t *source)
{
    auto *sink = static_cast<import_sink_t *>(source->impl);
    return sink->expected != ~0ull ? sink->expected : sink->written;
}

const char *import_sink_name(source_t *)
{
    return "archive-import-sink";
}

int32_t import_sink_compression(source_t *)
{
    return 3;
}

// Nothing is freed here: import_member owns the sink and reads its error and writer after the
// sources are released.
void import_sink_destroy(source_t *) {}

constexpr source_ops_t import_sink_source_ops = {.read = import_sink_read,
                                                 .size = import_sink_size,
                                                 .name = import_sink_name,
                                                 .compression = import_sink_compression,
                                                 .destroy = import_sink_destroy,
                                                 .fetch = nullptr,
                                                 .extent = nullptr};

// A size of 0 is taken as unknown and stored as ~0. The sink itself becomes the source's impl,
// which is how the read and write hooks find it again.
source_t *import_sink_create(void *context, const char *, uint64_t size)
{
    auto *sink = static_cast<import_sink_t *>(context);
    sink->expected = size ? size : ~0ull;
    return source_new(&import_sink_source_ops, sink, nullptr);
}

// Decoded blocks go straight to the UDIF writer; only the last 64 KiB stay.
int64_t import_sink_write(source_t *source, uint64_t offset, const void *data, uint64_t length)
{
    auto *sink = static_cast<import_sink_t *>(source->impl);
    // The writer takes bytes in sequence and has no offset argument, so a gap or a rewrite is
    // refused. Once error is set each later write is refused too, which keeps the first cause.
    if (offset != sink->written || sink->error)
        return -1;
    // Decoding can run for a long time inside a single read, so the stop request is looked at for
    // each block. The code is kept in the sink for import_copy to return.
    if (int stop = bgjob_stopped()) {
        sink->error = stop;
        return -1;
    }
    int rc = udif_writer_write(sink->writer, data, length);
    if (rc < 0) {
        sink->error = rc;
        return -1;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    constexpr uint64_t kTail = sizeof sink->window;
    // A block of 64 KiB or more replaces the whole window with its own tail. A shorter one keeps
    // as much old data as still fits: with a full window and 1000 new bytes, keep is 64536, the
    // old bytes move down by 1000 and the new ones land at 64536. The ranges overlap, hence
    // memmove.
    if (length >= kTail) {
        std::memcpy(sink->window, bytes + length - kTail, kTail);
        sink->window_length = kTail;
    } else {
        uint64_t keep = std::min(sink->window_length, kTail - length);
        std::memmove(sink->window, sink->window + sink->window_length - keep, keep);
        std::memcpy(sink->window + keep, bytes, length);
        sink->window_length = keep + length;
    }
    sink->written += length;
    // Worked out after written has grown; taken earlier, it would be off by the length of this
    // block.
    sink->window_start = sink->written - sink->window_length;
    // A total of 0 is passed while the size is unknown, so the ~0 marker does not reach the
    // progress report as a real size.
    bgjob_progress(sink->written, sink->expected == ~0ull ? 0 : sink->expected);
    return (int64_t)length;
}

void import_sink_finish(source_t *) {}

constexpr sink_ops_t import_sink_ops = {
    .create = import_sink_create, .write = import_sink_write, .finish = import_sink_finish};

// Points into path and copies nothing, so the result lives as long as path does. A path without a
// slash comes back whole, and one that ends in a slash gives an empty string.
const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Tries the exact spelling first, then the whole path by the format's own rules, then the last
// components. In a format that is not a Mac one, "disk.img" therefore matches "Folder/Disk.IMG" at
// the third step.
bool member_matches(const char *format, const char *name, const char *wanted)
{
    if (!std::strcmp(name, wanted))
        return true;
    bool mac = archive_format_is_mac(format);
    if (mac ? archive_path_matches(format, name, wanted) : !strcasecmp(name, wanted))
        return true;
    const char *a = last_component(name), *b = last_component(wanted);
    return mac ? macroman_name_compare(a, b) : !strcasecmp(a, b);
}

// The member to import: the wanted one (the first spelt as it is asked
// for, else the first it matches), or the largest file. -1 when none.
int32_t choose_member(archive_t *archive, const char *wanted, files_import_req_t *r)
{
    // An archive that did not open arrives here as null, and import_chosen handles it the same way
    // as one without a match.
    if (!archive)
        return -1;
    const char *format = archive_format_name(archive);
    char name[1536];
    int32_t chosen = -1;
    uint64_t largest = 0;
    for (int32_t i = 0; i < archive_entry_count(archive); i++) {
        const archive_entry_t *e = archive_entry_at(archive, i);
        if (!e || e->is_dir)
            continue;
        archive_member_display_name(format, e->path, name, sizeof name);
        if (wanted) {
            const bool spelt = !std::strcmp(name, wanted);
            // Before anything is chosen a loose match will do; afterwards just an exact spelling
            // can replace it. With "README" followed by "readme" and "readme" wanted, the first is
            // noted and the second then returned. Without the exact one, the loop runs to the end
            // and the noted index stands.
            if (chosen < 0 ? member_matches(format, name, wanted) : spelt) {
                std::snprintf(r->member_name, sizeof r->member_name, "%s", name);
                chosen = i;
            }
            if (spelt)
                return i;
            continue;
        }
        // Dot files and the __MACOSX/ folder are passed over when picking by size. They can still
        // be imported by name, since that branch has already continued.
        if (last_component(e->path)[0] == '.' || !std::strncmp(e->path, "__MACOSX/", 9))
            continue;
        // The strict comparison leaves a tie with the earlier entry, and starting from 0 means an
        // empty file is not picked by size.
        if (e->data_length > largest) {
            largest = e->data_length;
            chosen = i;
            std::snprintf(r->member_name, sizeof r->member_name, "%s", name);
        }
    }
    return chosen;
}

// The member's decoded data fork fed to the writer: by reading its last
// byte when it is decoded as a stream, in blocks when it is stored.
int import_copy(source_t *fork, import_sink_t *sink)
{
    // Sends the whole fork to the writer by one of two routes. In the compressed case the bytes
    // arrive through import_sink_write as a side effect of reading; in the stored case this loop
    // writes them itself. Returns 0, a stop code or a negative error.
    uint64_t size = source_size(fork);
    if (source_compression(fork) != 0) {
        // An empty fork has no last byte, and size - 1 would wrap round to the largest 64-bit
        // value.
        if (!size)
            return 0;
        uint8_t last = 0;
        if (source_read_some(fork, size - 1, &last, 1) == 1)
            return 0;
        // The read reports just that it failed, so the sink's own code is preferred: it tells a
        // stop or a writer error from a decoding failure, which becomes -5.
        return sink->error ? sink->error : -5;
    }
    auto *buffer = static_cast<uint8_t *>(std::malloc(1048576));
    if (!buffer)
        return -12;
    int rc = 0;
    for (uint64_t done = 0; done < size && !rc;) {
        // The stop code leaves through rc, so the buffer is still freed below and the caller
        // aborts the output.
        if ((rc = bgjob_stopped()) != 0)
            break;
        size_t n = (size_t)std::min<uint64_t>(1048576, size - done);
        if (source_read(fork, done, buffer, n) < 0) {
            rc = -5;
            break;
        }
        rc = udif_writer_write(sink->writer, buffer, n);
        done += n;
        bgjob_progress(done, size);
    }
    std::free(buffer);
    return rc;
}

// Writes the chosen member to the destination. The archive is opened a second time here, now with
// the import sink, because import_chosen opened it without one just to look at the entries. index
// must therefore come from the same source, so that it names the same entry.
int import_member(files_job_t *job, source_t *archive_source, int32_t index, files_import_req_t *r)
{
    auto *sink = static_cast<import_sink_t *>(std::calloc(1, sizeof(import_sink_t)));
    if (!sink)
        return -5;
    hostfs_mkdir_parent(job->second_path);
    udif_writer_options_t options = {.chunk_sectors = 0,
                                     .codec = 0,
                                     .level = 1,
                                     .source_name = last_component(r->member_name),
                                     .origin = r->origin};
    // Opened before the archive, since the sink needs a writer ready when the first decoded block
    // arrives. On failure the sink is all there is to free, and the writer has been given the
    // job's message buffer for its reason.
    sink->writer = udif_writer_open(job->second_path, &options, job->message, 256,
                                    files_member_bits(files_held_bits(job->path, false), false, 0));
    if (!sink->writer) {
        std::free(sink);
        return -5;
    }
    char *error = nullptr;
    archive_t *archive = archive_open(archive_source, &import_sink_ops, sink, &error);
    std::free(error);
    error = nullptr;
    source_t *fork = archive ? archive_open_fork(archive, index, 0, &error) : nullptr;
    std::free(error);
    source_note_failure(nullptr);
    int rc = fork ? import_copy(fork, sink) : -5;
    // A copy that returned 0 is still checked against the sink, so an error noted during decoding
    // cannot end in a finished image.
    if (!rc)
        rc = sink->error;
    // The fork and the archive go before the sink is freed, because their sources may still point
    // at it.
    if (fork)
        source_release(fork);
    if (archive)
        archive_release(archive);
    // Past this point the writer is either aborted or finished, one of the two and once. A failure
    // from finishing becomes the result of the import.
    if (rc)
        udif_writer_abort(sink->writer);
    else
        rc = udif_writer_finish(sink->writer, &r->stats);
    std::free(sink);
    return rc;
}

// Picks the member, turns away one it cannot import and hands the rest to import_member. The
// archive opened here serves for inspection and is released on each path before the second
// opening.
int import_chosen(files_job_t *job, source_t *unwrapped, files_import_req_t *r)
{
    char *error = nullptr;
    archive_t *archive = archive_open(unwrapped, nullptr, nullptr, &error);
    std::free(error);
    const char *wanted = r->member;
    // Leading slashes are dropped, so "/Disk/a.img" is looked for as "Disk/a.img". A null member
    // stays null and asks for the largest file.
    while (wanted && *wanted == '/')
        wanted++;
    int32_t index = choose_member(archive, wanted, r);
    if (index < 0) {
        if (archive)
            archive_release(archive);
        if (wanted)
            std::snprintf(job->message, sizeof job->message, "\"%s\" is not in the archive",
                          wanted);
        else
            std::snprintf(job->message, sizeof job->message, "the archive holds no file%s", "");
        return -2;
    }
    bool ndif = false;
    // Fork 1 is the resource fork, and it is opened only when the entry says it has bytes. If it
    // cannot be opened, ndif stays false and the import goes on with the data fork.
    if (archive_entry_at(archive, index)->rsrc_length) {
        error = nullptr;
        source_t *rsrc = archive_open_fork(archive, index, 1, &error);
        std::free(error);
        if (rsrc) {
            ndif = ndif_rsrc_has_block_map(rsrc);
            source_release(rsrc);
        }
    }
    archive_release(archive);
    if (ndif) {
        std::snprintf(job->message, sizeof job->message,
                      "'%.200s' is a Disk Copy 6 (NDIF) image: extract it instead", r->member_name);
        return -95;
    }
    return import_member(job, unwrapped, index, r);
}

// Job body of an import. The destination is checked before the source is opened, so an existing
// file is reported without any decoding. The source is then unwrapped and searched, and the
// message is settled at the end for whichever step failed.
int files_archive_import_work(files_job_t *job)
{
    auto *r = static_cast<files_import_req_t *>(job->request);
    if (int rc = files_job_refuse_existing(job))
        return rc;
    int open_error = 0;
    source_t *outer = vfs_open_source(job->path, 0, &open_error);
    if (!outer) {
        std::snprintf(job->message, sizeof job->message, "cannot open '%s'", job->path);
        return -2;
    }
    char *error = nullptr;
    source_t *unwrapped = archive_unwrap_source(outer, true, &error);
    // Released whether or not unwrapping worked, which leaves unwrapped as the one source this
    // function still has to release.
    source_release(outer);
    if (!unwrapped) {
        std::snprintf(job->message, sizeof job->message, "not an archive: %s",
                      error ? error : "unrecognised");
        std::free(error);
        return -22;
    }
    std::free(error);
    int rc = import_chosen(job, unwrapped, r);
    source_release(unwrapped);
    // A stop replaces any message written so far. Otherwise the general text is used only if no
    // step has left a more exact one, such as the missing member's name.
    if (const char *stop = bgjob_stop_text(rc))
        std::snprintf(job->message, sizeof job->message, "%s", stop);
    else if (rc < 0 && !job->message[0])
        std::snprintf(job->message, sizeof job->message,
                      "importing '%.100s' from '%.100s' failed: %s", r->member_name, job->path,
                      source_failure_text(rc));
    return rc;
}

// Builds the answer from the request, so it must run before free_import_request. The byte and
// sector counts are the ones udif_writer_finish stored.
void files_import_result(value_t *out, files_job_t *job)
{
    auto *r = static_cast<files_import_req_t *>(job->request);
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        *out = val_error("files.archive.import: out of memory");
        return;
    }
    value_map_builder_put(b, "member", val_str(r->member_name));
    value_map_builder_put(b, "bytes_in", val_uint(8, r->stats.bytes_given));
    value_map_builder_put(b, "stored_bytes", val_uint(8, r->stats.stored_bytes));
    value_map_builder_put(b, "sectors", val_uint(8, r->stats.sectors));
    *out = value_map_builder_finish(b);
}

// Frees the two strings before the struct that points to them; a job without a request is allowed.
void free_import_request(files_job_t *job)
{
    auto *r = static_cast<files_import_req_t *>(job->request);
    if (r) {
        std::free(r->member);
        std::free(r->origin);
    }
    std::free(r);
}

// A missing, non-string, null or empty argument all give null, so passing "" for member means the
// same as leaving it out. The result is a heap copy, which the request can keep after the call's
// arguments are gone.
char *copy_text_arg(int argc, value_t *args, int index)
{
    return index < argc && args[index].kind == VK_STRING && args[index].s && *args[index].s
               ? strdup(args[index].s)
               : nullptr;
}

void method_import(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "files.archive.import", argc, args, 2))
        return;
    const char *path = given.path[0], *dst = given.path[1];
    auto *r = static_cast<files_import_req_t *>(std::calloc(1, sizeof(files_import_req_t)));
    // The job is made only if the request was. When the job fails, the request has no strings yet,
    // so a plain free is enough.
    files_job_t *job = r ? files_job_new(path ? path : "", dst ? dst : "") : nullptr;
    if (!job) {
        std::free(r);
        *out = val_error("files.archive.import: out of memory");
        return;
    }
    r->member = copy_text_arg(argc, args, 2);
    r->origin = copy_text_arg(argc, args, 3);
    // From here the job holds the request, and destroy is set so that it is freed along with its
    // strings.
    job->request = r;
    job->destroy = free_import_request;
    job->work = files_archive_import_work;
    job->result = files_import_result;
    files_job_run(out, job);
}

constexpr obj_arg_t extract_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Archive file path"},
    {.name = "out_dir",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Output directory",
     .default_doc = "the current directory"},
};
constexpr const char *extract_examples[] = {
    "files.archive.extract \"/opfs/downloads/app.sit\"",
    "files.archive.extract \"/opfs/downloads/app.sit\" \"/opfs/unpacked\"", nullptr};

// A function rather than a plain initialiser, because method_flags is set after obj_method has
// built the member. Being constexpr, it can still be used in the constant table below.
constexpr obj_member_t extract_member()
{
    obj_member_t m = obj_method("extract", "Extract a Mac archive into out_dir", extract_args, 2,
                                VK_BOOL, method_extract, nullptr, extract_examples);
    m.method_flags = OBJ_METHOD_IO;
    return m;
}

// The order here is the one method_import reads by index: 0 and 1 are host paths, 2 the member and
// 3 the origin.
constexpr obj_arg_t import_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Archive file path"},
    {.name = "dst",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "The UDIF (.dmg) to write (must not exist)"},
    {.name = "member",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "The member to take (exact, case-blind, or by its last name component)",
     .default_doc = "the largest file"},
    {.name = "origin",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Where the archive came from (e.g. a URL), recorded in the image as is",
     .default_doc = "none"},
};
constexpr const char *import_examples[] = {
    "files.archive.import \"/opfs/upload/disk.sit\" \"/opfs/upload/disk.dmg.part\"",
    "files.archive.import \"/opfs/upload/cd.sit.hqx\" \"/opfs/upload/cd.dmg.part\" \"CD "
    "Image.toast\"",
    nullptr};
constexpr obj_member_t import_member_method()
{
    obj_member_t m = obj_method("import",
                                "Decode one member of an archive straight into a compact UDIF "
                                "(.dmg), extracting nothing",
                                import_args, 4, VK_MAP, method_import,
                                "{member, bytes_in, stored_bytes, sectors}", import_examples);
    m.method_flags = OBJ_METHOD_IO;
    return m;
}
// archive_class gives the length of this table as a literal 2, so a member added here needs that
// count changed as well.
constexpr obj_member_t archive_members[] = {extract_member(), import_member_method()};

const obj_class_t archive_class = {
    .name = "archive",
    .members = archive_members,
    .count = 2,
    .doc = "Archive formats (StuffIt, Compact Pro, Zip, tar, BinHex, MacBinary, gzip): identify "
           "and extract"};

obj_node_t *archive_node;

// The archive format a file's name asks for, when it names one.
const char *format_by_name(const char *path)
{
    static constexpr struct {
        const char *ending, *format;
    } kNamed[] = {{"hqx", "hqx"}, {"bin", "bin"}, {"gz", "gz"},   {"tgz", "gz"},
                  {"sit", "sit"}, {"cpt", "cpt"}, {"zip", "zip"}, {"tar", "tar"}};
    // The dot is looked for in the last component, so a folder called "old.sit" does not decide
    // the format of a file in it. Case is ignored and just the final ending counts: "Disk.TAR.GZ"
    // gives "gz".
    const char *dot = std::strrchr(last_component(path), '.');
    for (const auto &named : kNamed)
        if (dot && !strcasecmp(dot + 1, named.ending))
            return named.format;
    return nullptr;
}

// A format name that is not in the table gives false, so archive_refusal does not look inside it.
bool single_member_format(const char *format)
{
    size_t count = 0;
    const archive_format_info_t *rows = archive_formats(&count);
    for (size_t i = 0; i < count; i++)
        if (!std::strcmp(rows[i].name, format))
            return rows[i].single_member;
    return false;
}

// The links an archive's listing leaves out, which its extraction does not
// make, each named on a line of its own.
void say_links_left_out(const archive_t *archive)
{
    int32_t count = archive_link_count(archive), named = 0;
    // Stops at the first link without a name and counts the rest. With 50 links of which 20 can be
    // named, it prints 20 lines and then "left out 30 more links".
    for (; named < count && archive_link_at(archive, named); named++)
        files_printf("archive: left out the link '%s' (links are not extracted)\n",
                     archive_link_at(archive, named));
    if (named < count)
        files_printf("archive: left out %d more links\n", int(count - named));
}

// Why the archive at path gives nothing to extract, in the archive layer's
// words: a layer that is an archive (by its content, or at the top by its
// name) but does not open, a wrapper's member that does not open, or an
// archive that holds no file. False when the layer finds no such fault, or
// when the file is no archive at all. With links set, the links each layer
// leaves out are said on the way.
bool archive_refusal(const char *path, char *why, size_t why_size, bool links)
{
    int error = 0;
    source_t *source = vfs_open_source(path, 0, &error);
    bool found = false;
    // Goes on only while a layer hands over a new source. For a .tar.gz, a single-member gz layer
    // gives its one fork as the source for the tar layer; an archive that holds a file and is no
    // wrapper leaves source null and ends the loop with found still false. The bound of 8 limits
    // nested wrappers.
    for (int layer = 0; source && !found && layer < 8; layer++) {
        source_probe_t window = {};
        if (source_probe_load(&window, source) != 0)
            break;
        const archive_format_info_t *row = archive_detect_format(&window);
        source_probe_free(&window);
        // Content decides first. The name is a fallback for the outermost file, as path says
        // nothing about the layers inside it.
        const char *format = row ? row->name : layer == 0 ? format_by_name(path) : nullptr;
        if (!format)
            break;
        char *reason = nullptr;
        archive_t *archive =
            archive_open_format(format, source, source_file_sink(), nullptr, &reason);
        source_release(source);
        // Cleared because the reference has just been given up; otherwise the release after the
        // loop would drop it a second time.
        source = nullptr;
        int32_t count = archive_entry_count(archive), file = -1;
        for (int32_t i = 0; i < count && file < 0; i++)
            if (!archive_entry_at(archive, i)->is_dir)
                file = i;
        if (!archive) {
            util_message(why, why_size, "%s", util_error_text(reason));
            found = true;
        } else if (file < 0) {
            util_message(why, why_size, "the archive holds no file");
            found = true;
        } else if (single_member_format(format) && count == 1) {
            source = archive_open_fork(archive, file, 0, &reason);
            if (!source) {
                util_message(why, why_size, "%s", util_error_text(reason));
                found = true;
            }
        }
        util_free(reason);
        if (links)
            say_links_left_out(archive);
        archive_release(archive);
    }
    source_release(source);
    return found;
}

}  // namespace

// why, when given, receives the reason of a failure. A failed extraction
// takes back what it made, the output folders with the rest, each only
// while it is still what it made and holds nothing else.
int files_archive_extract_to(const char *path, const char *out_dir, char *why, size_t why_size)
{
    // Makes the output folder, copies the archive's tree into it and records what was made, so
    // that a failure can undo it. Returns 0 on success, the stop code when the job was stopped,
    // and -1 otherwise. A null path returns -1 without touching why.
    if (!path)
        return -1;
    const char *given = out_dir && *out_dir ? out_dir : ".";
    // Relative directories start where the shell's do, as the copy's paths.
    char dir[VFS_PATH_MAX];
    // One ledger for all of it, closed once what it made is taken back.
    temp_ledger_scope ledger;
    hostfs_made_t made;
    std::string left;
    int rc = vfs_make_absolute(given, dir, sizeof dir);
    // No folder is made through another user's link on the way: refused in
    // the copy's words, having made nothing.
    char refused[VFS_MESSAGE_MAX] = "";
    if (rc == 0)
        rc =
            hostfs_mkdir_p_record(dir, files_held_bits(path, true), &made, refused, sizeof refused);
    // Text in refused marks the link refusal, which is reported in its own words. Other failures
    // go on to the next branch, where rc is a negated errno for strerror.
    if (rc < 0 && *refused) {
        hostfs_made_release(&made);
        std::fprintf(stderr, "archive: failed to extract '%s': %s\n", path, refused);
        util_message(why, why_size, "%s", refused);
        return -1;
    }
    if (rc < 0) {
        (void)hostfs_made_take_back(&made, &left);
        // The line's own answer carries the reason too, not the console alone.
        char said[VFS_MESSAGE_MAX];
        util_message(said, sizeof said, "cannot create output directory '%s': %s%s%s", given,
                     std::strerror(-rc), left.empty() ? "" : "; ", left.c_str());
        std::fprintf(stderr, "archive: %s\n", said);
        util_message(why, why_size, "%s", said);
        return -1;
    }
    uint64_t files = 0, bytes = 0;
    char message[VFS_MESSAGE_MAX];
    // The copy adds to the same record as the folder creation above, so one take-back covers the
    // output folders and the copied files.
    rc = files_copy_tree(path, dir, &files, &bytes, message, sizeof message, &made);
    // A copy that succeeds without a single file is not a success here: it falls through to the
    // take-back and is reported as nothing extracted.
    if (rc == 0 && files) {
        hostfs_made_release(&made);
        // The archive the copy read is still mounted: its links are had
        // without reading it again (a .tar.gz would be decoded anew).
        char host[VFS_PATH_MAX];
        mount_t *in = nullptr, *held = nullptr;
        // The mount is looked up only when path resolves to a host file itself, not to one inside
        // another mount. If no archive is found that way, archive_refusal is run just for the
        // links it prints, and its answer is ignored.
        if (vfs_resolve_path(path, host, sizeof host, nullptr, &in, nullptr) == 0 && !in)
            held = mount_find_by_path(host);
        if (const archive_t *read = held ? archive_container_archive(held->container) : nullptr)
            say_links_left_out(read);
        else
            archive_refusal(path, nullptr, 0, true);
        files_printf("Successfully extracted '%s' (%llu file%s)\n", path, (unsigned long long)files,
                     files == 1 ? "" : "s");
        return 0;
    }
    (void)hostfs_made_take_back(&made, &left);
    // Tested after the take-back but before the archive is examined, so a stopped job leaves
    // promptly and is not described as a damaged archive.
    if (bgjob_stop_text(rc))
        return rc;
    // What the archive layer says of the archive is the reason, where it
    // finds one; the copy's own words otherwise.
    char reason[VFS_MESSAGE_MAX] = "";
    // The links are said only when the copy itself worked but gave no files; after a real error
    // they would distract from the reason.
    if (archive_refusal(path, reason, sizeof reason, rc == 0))
        std::snprintf(message, sizeof message, "%s", reason);
    else if (rc == 0)
        std::snprintf(message, sizeof message, "no files extracted from '%s'", path);
    // What stays of what it made, and why, follows the reason.
    if (!left.empty())
        util_message(message + std::strlen(message), sizeof message - std::strlen(message), "; %s",
                     left.c_str());
    if (rc < 0)
        std::fprintf(stderr, "archive: failed to extract '%s': %s\n", path, message);
    else
        std::fprintf(stderr, "archive: no files extracted from '%s'%s%s\n", path,
                     left.empty() ? "" : ": ", left.c_str());
    util_message(why, why_size, "%s", message);
    return -1;
}

void files_archive_register(obj_node_t *parent)
{
    // A second call keeps the first node, whatever parent it is given. A null parent places the
    // node under emu() instead.
    if (archive_node)
        return;
    archive_node =
        obj_new_child(parent ? parent : emu(), &archive_class, nullptr, "archive", "Archives", 30);
}
