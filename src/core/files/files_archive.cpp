// files.archive: unpacking a Mac archive by copying the member tree the
// shell file system shows for it.
#include <cstdio>
#include <cstring>

#include "core/bgjob.h"
#include "core/files/copy.h"
#include "core/files/files_internal.h"
#include "core/files/files_job.h"
#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/storage/hostfs.h"

int files_archive_extract_to(const char *path, const char *out_dir);

namespace {

int files_archive_extract_work(files_job_t *job)
{
    int rc = files_archive_extract_to(job->path, job->second_path);
    if (rc == 0)
        return 0;
    if (rc == BGJOB_CANCELLED) {
        std::snprintf(job->message, sizeof job->message, "cancelled");
        return rc;
    }
    std::snprintf(job->message, sizeof job->message, "extraction of '%s' failed",
                  job->path ? job->path : "");
    return -5;
}

void method_extract(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = argc > 0 && args[0].kind == VK_STRING ? args[0].s : nullptr;
    const char *dir = argc > 1 && args[1].kind == VK_STRING && *args[1].s ? args[1].s : nullptr;
    files_job_t *job = files_job_new(path, dir);
    if (!job) {
        *out = val_error("files.archive.extract: out of memory");
        return;
    }
    job->work = files_archive_extract_work;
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

constexpr obj_member_t extract_member()
{
    obj_member_t m = obj_method("extract", "Extract a Mac archive into out_dir", extract_args, 2,
                                VK_BOOL, method_extract, nullptr, extract_examples);
    m.method_flags = OBJ_METHOD_IO;
    return m;
}

constexpr obj_member_t archive_members[] = {extract_member()};

const obj_class_t archive_class = {
    .name = "archive",
    .members = archive_members,
    .count = 1,
    .doc = "Archive formats (StuffIt, Compact Pro, Zip, tar, BinHex, MacBinary, gzip): identify "
           "and extract"};

obj_node_t *archive_node;

}  // namespace

int files_archive_extract_to(const char *path, const char *out_dir)
{
    if (!path)
        return -1;
    const char *given = out_dir && *out_dir ? out_dir : ".";
    // Relative directories start where the shell's do, as the copy's paths.
    char dir[VFS_PATH_MAX];
    int rc = vfs_make_absolute(given, dir, sizeof dir);
    if (rc == 0)
        rc = hostfs_mkdir_p(dir);
    if (rc < 0) {
        std::fprintf(stderr, "archive: cannot create output directory '%s': %s\n", given,
                     std::strerror(-rc));
        return -1;
    }
    uint64_t files = 0, bytes = 0;
    char message[400];
    rc = files_copy_tree(path, dir, &files, &bytes, message, sizeof message);
    if (rc == BGJOB_CANCELLED)
        return rc;
    if (rc < 0) {
        std::fprintf(stderr, "archive: failed to extract '%s': %s\n", path, message);
        return -1;
    }
    if (!files) {
        std::fprintf(stderr, "archive: no files extracted from '%s'\n", path);
        return -1;
    }
    files_printf("Successfully extracted '%s' (%llu file%s)\n", path, (unsigned long long)files,
                 files == 1 ? "" : "s");
    return 0;
}

void files_archive_register(obj_node_t *parent)
{
    if (archive_node)
        return;
    archive_node =
        obj_new_child(parent ? parent : emu(), &archive_class, nullptr, "archive", "Archives", 30);
}
