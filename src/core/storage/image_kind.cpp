// The kinds of medium a drive asks for, and the blank host files of a kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/storage/host_path.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/storage/udif_writer.h"
#include "core/storage/util.h"

namespace {

// A kind's number is its row index in kKinds, so a row carries no number of its own.
struct kind_row_t {
    const char *name;
    uint32_t tag_bytes;
    bool floppy;  // 12 tag bytes on 400K and 800K disks
    bool read_only;
    bool floppy_sized;
};

// The order of the rows is part of the contract: row_of indexes the table with the kind and
// image_kind_parse returns the index it matched, so each row must stand at the value of its
// IMAGE_KIND_ constant.
constexpr kind_row_t kKinds[] = {
    {"none", 0, false, false, false},     {"floppy", 0, true, false, true},
    {"hd", 0, false, false, false},       {"cd", 0, false, true, false},
    {"profile", 20, false, false, false},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// A kind outside the table gets the "none" row, so callers see the name "none" and no tag bytes
// instead of reading past the array.
const kind_row_t &row_of(int kind)
{
    return kind >= 0 && kind < kKindCount ? kKinds[kind] : kKinds[0];
}

}  // namespace

bool image_is_floppy_size(uint64_t size)
{
    return size == 409600 || size == 737280 || size == 819200 || size == 1474560;
}

const char *image_kind_name(int kind)
{
    return row_of(kind).name;
}

int image_kind_parse(const char *text)
{
    // The search starts at 1, and a null text skips the loop; both "none" and an unknown or null
    // text therefore end at IMAGE_KIND_NONE. The match is case-sensitive.
    for (int kind = 1; text && kind < kKindCount; kind++)
        if (std::strcmp(text, kKinds[kind].name) == 0)
            return kind;
    return IMAGE_KIND_NONE;
}

// Dividing first drops a partial sector. A ProFile of 4980736 data bytes has 9728 sectors of 512 +
// 20 bytes, so it is stored in 5175296 bytes; the other kinds have no tag bytes here and keep
// their size.
uint64_t image_kind_stored_size(int kind, uint64_t data_size)
{
    return data_size / IMAGE_SECTOR_SIZE * (IMAGE_SECTOR_SIZE + row_of(kind).tag_bytes);
}

bool image_kind_fits(int kind, const image_probe_summary_t *probe)
{
    if (!probe)
        return false;
    bool floppy = probe->opened && image_is_floppy_size(probe->size);
    switch (kind) {
    case IMAGE_KIND_FLOPPY:
        return floppy;
    case IMAGE_KIND_HD:
        // 409600 is itself a floppy size, so a hard disk that fits is in practice larger than
        // that.
        return probe->opened && !floppy && probe->size >= 409600;
    case IMAGE_KIND_CD:
        return probe->opened && !floppy && (probe->iso9660 || probe->disk);
    case IMAGE_KIND_PROFILE:
        // Only the probe's profile flag counts here; unlike the other kinds, neither opened nor
        // the size is consulted.
        return probe->profile;
    default:
        return false;
    }
}

// Returns 0 when the file was made, -2 when the path already exists and -1 for any other failure.
// A file that could not be sized or closed is removed again.
int image_create_raw_file_new(const char *path, uint64_t size)
{
    if (!path || !*path || hostfs_mkdir_parent(path) != 0)
        return -1;
    // A blank disk the user asks for: new content of their own, 0666 under the umask.
    int fd = hostfs_create_named(path, HOSTFS_OWN_CONTENT, nullptr, 0);
    if (fd < 0)
        return fd == -EEXIST ? -2 : -1;
    struct stat made = {};
    // fstat comes first so that the device and inode are known before a step that may fail; the
    // removal below uses them to name the file made here. ftruncate gives the file its length, and
    // the new bytes read as zeros.
    bool ok = fstat(fd, &made) == 0 && ftruncate(fd, (off_t)size) == 0;
    // close stands to the left of && so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (!ok)
        hostfs_remove_made_id(path, uint64_t(made.st_dev), uint64_t(made.st_ino));
    return ok ? 0 : -1;
}

// Checks the size against the rules of the kind, then makes either a UDIF or a raw file. Returns
// 0, -2 when the file exists, or another negative value, with the reason in message.
int image_create_blank_file(const char *path, int kind, uint64_t size, char *message,
                            size_t message_size)
{
    util_message(message, message_size, "%s", "");
    bool udif = false;
    switch (kind) {
    case IMAGE_KIND_FLOPPY:
        if (!image_is_floppy_size(size)) {
            util_message(
                message, message_size,
                "a floppy is 400K, 800K, 720K or 1440K (409600, 819200, 737280 or 1474560 bytes)");
            return -1;
        }
        break;
    case IMAGE_KIND_HD:
        if (image_is_floppy_size(size)) {
            util_message(message, message_size,
                         "that is a floppy's size: create it as kind \"floppy\"");
            return -1;
        }
        // The floppy sizes were turned away above, so the smallest size that passes is 410112
        // bytes (801 sectors); 2 GiB itself is still accepted.
        if (size % 512 || size < 409600 || size > 2147483648ull) {
            util_message(message, message_size,
                         "a hard disk is a whole number of 512-byte sectors, from 400K to 2 GiB");
            return -1;
        }
        // Only a hard disk can become a UDIF, chosen by the path's ending in either letter case; a
        // floppy or ProFile named .dmg is written raw.
        udif = util_str_ends_with_ci(path ? path : "", ".dmg");
        break;
    case IMAGE_KIND_CD:
        util_message(message, message_size, "a CD-ROM is read-only: there is no blank one");
        return -1;
    case IMAGE_KIND_PROFILE:
        if (size == 0 || size % 512) {
            util_message(message, message_size,
                         "a ProFile is a whole number of 512-byte sectors (the 5 MB ProFile: 9728, "
                         "4980736 bytes)");
            return -1;
        }
        break;
    default:
        util_message(message, message_size, "the kind is floppy, hd or profile");
        return -1;
    }
    int rc;
    if (udif) {
        rc = !path || !*path || hostfs_mkdir_parent(path) != 0 ? -1 : udif_create_blank(path, size);
        // -17 is EEXIST as a negative errno; it becomes the -2 that the raw path uses, so one test
        // below serves both.
        rc = rc == -17 ? -2 : rc;
    } else {
        rc = image_create_raw_file_new(path, image_kind_stored_size(kind, size));
    }
    if (rc == -2) {
        util_message(message, message_size, "'%s' exists (it is never overwritten)", path);
        return -2;
    }
    if (rc != 0) {
        // The reading of the name says why where it refuses the way.
        host_path::way_t way;
        // walk returning 0 means the name itself was acceptable, so the general text is written;
        // otherwise the message walk was given stands.
        if (!path || host_path::walk(path, &way, message, message_size) == 0)
            util_message(message, message_size, "cannot write '%s'", path ? path : "");
        return rc < 0 ? rc : -1;
    }
    return 0;
}
