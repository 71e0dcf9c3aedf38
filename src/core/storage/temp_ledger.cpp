#include "core/storage/temp_ledger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "host/platform.h"

// The ledger's own calls are hostcall::own's, never failed on purpose: a
// ledger is the program's own record in its own folder, not a file of the
// user's that a copy or a save makes, and a record that cannot be written
// fails what it was to record. (A test's disk still loses of them what a
// power cut would.)
bool temp_ledger_unnamed_refused = false;

namespace {

constexpr char kFolder[] = "temps";
constexpr char kSuffix[] = ".temps";
constexpr char kHeader[] = "tovalune temps 1\n";
// The longest line a ledger writes: two paths, two names and a label, each
// escaped (three bytes a byte at worst), and the numbers.
constexpr size_t kLineMax = 2 * 3 * PATH_MAX + 2 * 3 * NAME_MAX + 3 * TEMP_LEDGER_LABEL_MAX + 512;

// File systems that may give a file a new number whenever it is looked up
// afresh, and a new device number at every mount (FAT and exFAT number files
// as they are read, not as they are kept; a FUSE one, as exFAT on a stick
// often is, numbers them as its daemon says): there what a ledger recorded
// is known by its folder's path and its name alone.
bool numbers_unstable(int dir)
{
    struct statfs fs;
    if (fstatfs(dir, &fs) != 0)
        return false;
    const unsigned long type = (unsigned long)fs.f_type;
    return type == 0x4d44UL /* FAT */ || type == 0x2011bab0UL /* exFAT */ ||
           type == 0x65735546UL /* FUSE */;
}

std::string path_of(int dir)
{
    char link[40], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || path[0] != '/')
        return std::string();
    return std::string(path, size_t(n));
}

// "=" and the bytes, each space, control byte and '%' as %XX.
void put_text(std::string *line, const std::string &text)
{
    *line += " =";
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            *line += hex;
        } else {
            *line += char(c);
        }
    }
}

void put_number(std::string *line, uint64_t value)
{
    *line += ' ';
    *line += std::to_string(value);
}

// A line's fields, read in order.
struct fields_t {
    const char *at, *end;
    bool ok = true;
    bool number(uint64_t *value)
    {
        skip();
        const char *from = at;
        uint64_t v = 0;
        while (at < end && *at >= '0' && *at <= '9')
            v = v * 10 + uint64_t(*at++ - '0');
        ok = ok && at > from;
        *value = v;
        return ok;
    }
    bool text(std::string *value)
    {
        skip();
        value->clear();
        if (at >= end || *at != '=')
            return ok = false;
        for (at++; at < end && *at != ' ';) {
            if (*at == '%') {
                unsigned v = 0;
                if (end - at < 3 || std::sscanf(at + 1, "%2x", &v) != 1)
                    return ok = false;
                *value += char(v);
                at += 3;
            } else {
                *value += *at++;
            }
        }
        return ok;
    }
    void skip()
    {
        while (at < end && *at == ' ')
            at++;
    }
};

// What a ledger records of one name in one folder.
struct identity_t {
    uint64_t device, inode;
    uint64_t birth;  // its making's time in nanoseconds where the file system keeps it, else 0
    std::string label;
    bool existing;  // a file that stood before and was to take the name
};
struct name_record_t {
    uint64_t folder_device = 0, folder_inode = 0;
    std::string folder_path, name;
    std::vector<identity_t> known;
    bool pending = false;  // about to be made, what was made not yet told
    std::string pending_label;
};
struct ledger_records_t {
    std::vector<name_record_t> names;
    std::vector<temp_ledger_move_t> moves;
};

using name_key_t = std::tuple<uint64_t, uint64_t, std::string>;

void parse_ledger(const std::string &text, ledger_records_t *out)
{
    std::map<name_key_t, size_t> index;
    auto record_of = [&](uint64_t fdev, uint64_t fino, const std::string &name) -> name_record_t & {
        auto [it, fresh] = index.try_emplace(name_key_t{fdev, fino, name}, out->names.size());
        if (fresh) {
            out->names.emplace_back();
            out->names.back().folder_device = fdev;
            out->names.back().folder_inode = fino;
            out->names.back().name = name;
        }
        return out->names[it->second];
    };
    size_t at = text.find('\n');
    if (at == std::string::npos || text.compare(0, at + 1, kHeader) != 0)
        return;
    for (at++; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;  // cut short as it was written: never acted on
        fields_t f{text.data() + at + 1, text.data() + end};
        const char kind = text[at];
        at = end + 1;
        uint64_t fdev = 0, fino = 0, dev = 0, ino = 0, birth = 0;
        std::string path, name, label;
        if (kind == 'T' && f.number(&fdev) && f.number(&fino) && f.text(&path) && f.text(&name) &&
            f.text(&label) && f.number(&dev) && f.number(&ino) && f.number(&birth)) {
            name_record_t &r = record_of(fdev, fino, name);
            r.folder_path = path;
            if (ino) {
                r.known.push_back({dev, ino, birth, label, true});
            } else {
                r.pending = true;
                r.pending_label = label;
            }
        } else if (kind == 'I' && f.number(&fdev) && f.number(&fino) && f.text(&name) &&
                   f.number(&dev) && f.number(&ino) && f.number(&birth)) {
            name_record_t &r = record_of(fdev, fino, name);
            r.known.push_back(
                {dev, ino, birth, r.pending ? r.pending_label : std::string(), false});
            r.pending = false;
        } else if (kind == 'X' && f.number(&fdev) && f.number(&fino) && f.text(&name)) {
            name_record_t &r = record_of(fdev, fino, name);
            r.known.clear();
            r.pending = false;
        } else if (kind == 'Z') {
            temp_ledger_move_t done;
            if (f.number(&done.to_folder_device) && f.number(&done.to_folder_inode) &&
                f.text(&done.to) && f.number(&done.device) && f.number(&done.inode))
                std::erase_if(out->moves, [&](const temp_ledger_move_t &m) {
                    return m.to_folder_device == done.to_folder_device &&
                           m.to_folder_inode == done.to_folder_inode && m.to == done.to &&
                           m.device == done.device && m.inode == done.inode;
                });
        } else if (kind == 'M') {
            temp_ledger_move_t m;
            if (f.number(&m.to_folder_device) && f.number(&m.to_folder_inode) &&
                f.text(&m.to_folder_path) && f.text(&m.to) && f.number(&m.device) &&
                f.number(&m.inode) && f.number(&m.from_folder_device) &&
                f.number(&m.from_folder_inode) && f.text(&m.from_folder_path) && f.text(&m.from) &&
                f.number(&m.source_device) && f.number(&m.source_inode) &&
                f.number(&m.source_ctime) && f.number(&m.source_size))
                out->moves.push_back(m);
        }
    }
}

int read_all(int fd, std::string *text)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    text->assign(size_t(st.st_size), '\0');
    return hostfs_pread_full(fd, text->data(), uint64_t(st.st_size), 0);
}

// When the entry at name in dir (or, with fd, the file open there) was
// made, in nanoseconds, where the file system keeps it: a number freed and
// given to a new file again is told from the one that had it. 0 unknown.
uint64_t birth_of(int dir, const char *name, int fd = -1)
{
    struct statx sx;
    if ((fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                 : statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx)) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return 0;
    return uint64_t(sx.stx_btime.tv_sec) * 1000000000u + uint64_t(sx.stx_btime.tv_nsec);
}

// Whether the entry st at name in dir holds nothing: an empty file, or a
// folder with no entry but "." and ".." (one this user cannot read holds
// what it may).
bool holds_nothing(int dir, const std::string &name, const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return st.st_size == 0;
    int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool empty = true;
    while (struct dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
            empty = false;
            break;
        }
    closedir(listing);
    return empty;
}

// Whether st (born at birth), standing at the record's name in dir (the
// folder folder), is what the record says was made there: the label it was
// made for, or NULL.
const std::string *match(int dir, const name_record_t &r, const struct stat &st, uint64_t birth,
                         bool unstable, const struct stat &folder)
{
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return nullptr;
    if (!unstable)
        for (auto k = r.known.rbegin(); k != r.known.rend(); ++k)
            if (k->device == uint64_t(st.st_dev) && k->inode == uint64_t(st.st_ino) &&
                (!k->birth || !birth || k->birth == birth)) {
                // A file this run made has one name while it is a temporary:
                // a second name is someone's link to it.
                if (S_ISREG(st.st_mode) && !k->existing && st.st_nlink != 1)
                    return nullptr;
                return &k->label;
            }
    if (!r.pending && !(unstable && !r.known.empty()))
        return nullptr;
    // Made, but what was made not told (the run went between the two), or
    // on a file system that numbers files afresh: the entry counts only as
    // one this user made. (FAT and exFAT show every file as their mount's
    // owner's, whoever made it, and anyone who may write there may rename
    // anything: there its name is all there is. One that shows owners, as a
    // FUSE view of a shared folder does, shows another user's entry as
    // neither this user's nor the folder's.)
    if (unstable ? st.st_uid != geteuid() && st.st_uid != folder.st_uid : st.st_uid != geteuid())
        return nullptr;
    if (r.pending) {
        // What was made is on the disk in the ledger before anything is
        // written into it: a run that went between the two can have left
        // only an empty file of one name or an empty folder. Anything else
        // there (another member may have renamed the user's own folder to
        // that name) is not the run's.
        if ((S_ISREG(st.st_mode) && st.st_nlink != 1) || !holds_nothing(dir, r.name, st))
            return nullptr;
        return &r.pending_label;
    }
    // Known by its name alone: a file of one name, or a second name of a
    // file that stood (whose count of names, which a FUSE layer may report
    // as it last saw it, says nothing of whose it is).
    if (S_ISREG(st.st_mode) && !r.known.back().existing && st.st_nlink != 1)
        return nullptr;
    return &r.known.back().label;
}

bool same_folder(const name_record_t &r, const struct stat &folder, const std::string &path,
                 bool unstable)
{
    if (r.folder_device == uint64_t(folder.st_dev) && r.folder_inode == uint64_t(folder.st_ino))
        return true;
    return unstable && !path.empty() && r.folder_path == path;
}

// What a look finds of a record: what it names stands as recorded, is gone
// (its folder reached, and nothing there is what was made), or cannot be
// told now (its folder not reached: a stick taken out, the folder renamed
// or out of this user's reach), in which case the record is kept.
enum class presence_t { gone, stands, unknown };

presence_t presence_at(int dir, const struct stat &folder, const name_record_t &r, bool unstable)
{
    struct stat st;
    if (fstatat(dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? presence_t::gone : presence_t::unknown;
    return match(dir, r, st, birth_of(dir, r.name.c_str()), unstable, folder) ? presence_t::stands
                                                                              : presence_t::gone;
}

// The same looked for by its folder's path (one whose path is not known
// stands, to be sure): a path that no longer names the recorded folder
// (another folder there now, or none) reaches nothing.
presence_t record_presence(const name_record_t &r)
{
    if (r.known.empty() && !r.pending)
        return presence_t::gone;
    if (r.folder_path.empty())
        return presence_t::stands;
    int dir = open(r.folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return presence_t::unknown;
    struct stat folder;
    const bool unstable = numbers_unstable(dir);
    presence_t presence = presence_t::unknown;
    if (fstat(dir, &folder) == 0 && same_folder(r, folder, r.folder_path, unstable))
        presence = presence_at(dir, folder, r, unstable);
    close(dir);
    return presence;
}

// The same for a stopped move's entry at name in its folder at path (by
// its folder's and its own device and number, or where the file system
// numbers files afresh, by the path and the name).
presence_t entry_presence(const std::string &path, uint64_t folder_device, uint64_t folder_inode,
                          const std::string &name, uint64_t device, uint64_t inode)
{
    int dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return presence_t::unknown;
    struct stat folder, st;
    const bool unstable = numbers_unstable(dir);
    presence_t presence = presence_t::unknown;
    if (fstat(dir, &folder) == 0 && (unstable || (uint64_t(folder.st_dev) == folder_device &&
                                                  uint64_t(folder.st_ino) == folder_inode))) {
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            presence = unstable || (uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode)
                           ? presence_t::stands
                           : presence_t::gone;
        else if (errno == ENOENT)
            presence = presence_t::gone;
    }
    close(dir);
    return presence;
}

// Whether anything the ledger records may still stand as recorded: a
// temporary at its name, or a move not told done whose entry is still there
// (for the operation that made it, over: only where its source is too),
// or what cannot be told now.
bool anything_stands(const ledger_records_t &records, bool over)
{
    for (const name_record_t &r : records.names)
        if (record_presence(r) != presence_t::gone)
            return true;
    // A stopped move stands while what it made does: the same line finishes
    // it from the record, or says it is done.
    for (const temp_ledger_move_t &m : records.moves)
        if (entry_presence(m.to_folder_path, m.to_folder_device, m.to_folder_inode, m.to, m.device,
                           m.inode) != presence_t::gone &&
            (!over || entry_presence(m.from_folder_path, m.from_folder_device, m.from_folder_inode,
                                     m.from, m.source_device, m.source_inode) != presence_t::gone))
            return true;
    return false;
}

// The user's own folder of ledgers, made where missing: -1 where the run has
// none (the host named no data folder, or the one it named is refused).
std::mutex folder_lock;
std::string folder_named;

// With why, a folder that is named but refused says so there (a run with
// none leaves it empty), and shown gets the folder a message names: the
// data folder, or the folder named instead.
int open_ledgers_folder(std::string *why = nullptr, std::string *shown = nullptr)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(folder_lock);
        folder = folder_named;
    }
    if (shown)
        *shown = "the folder of ledgers " + folder;
    const bool in_area = folder.empty();
    if (in_area) {
        const std::string area = platform_file_area();
        if (area.empty() || area == "/opfs")
            return -1;
        folder = area + "/" + kFolder;
        if (shown)
            *shown = "the data folder " + area;
    }
    std::string refused;
    int fd = platform_own_folder_open(folder.c_str(), &refused);
    // A data folder that is not there and cannot be made (a home with no
    // room for it) is none: the run goes on as without one.
    struct stat area_st;
    if (fd < 0 && in_area &&
        lstat(folder.substr(0, folder.size() - sizeof kFolder).c_str(), &area_st) != 0)
        return -1;
    if (fd < 0 && why)
        *why = refused.empty() ? std::string("cannot open ") + folder : refused;
    // Made under a umask that leaves its owner no way in (0277), the
    // program's own folder is of no use to it: it takes its own bits.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
        (void)fchmod(fd, (st.st_mode & 07777) | 0700);
    return fd;
}

bool ledger_name(const char *name)
{
    size_t length = std::strlen(name), suffix = sizeof kSuffix - 1;
    return length > suffix && !std::strcmp(name + length - suffix, kSuffix);
}

int negative_errno()
{
    return errno > 0 ? -errno : -EIO;
}

// A held ledger of a run that is gone: its folder, its file and name.
struct held_t {
    int folder = -1, fd = -1;
    std::string name;
};

// Lets a ledger go (over: its operation ended); where nothing it records
// stands any more, it goes first (under its lock, so that no settle reads it
// meanwhile).
void let_go(held_t &held, bool over)
{
    std::string text;
    ledger_records_t records;
    if (held.fd >= 0 && read_all(held.fd, &text) == 0) {
        parse_ledger(text, &records);
        if (!anything_stands(records, over))
            (void)hostcall::own::unlinkat(held.folder, held.name.c_str(), 0);
        else  // the room its run took ahead of its lines goes back
            (void)!::ftruncate(held.fd, off_t(text.size()));
    }
    if (held.fd >= 0)
        close(held.fd);
    held.fd = -1;
}

}  // namespace

struct temp_ledger_t {
    std::mutex lock;
    int folder = -1, fd = -1;
    std::string name;
    bool torn = false;  // a line failed part-way: the next starts on a line of its own
    // Room taken on the disk ahead of the lines (which end at end), so that
    // a data folder that cannot hold them says so before the operation
    // writes anything; none where the file system takes no such claim.
    uint64_t end = 0, reserved = 0;
    bool unreserved = false;
    std::string shown;  // the folder the ledgers are kept in, as a message names it
    // Where the data folder could not take the ledger (fd -1) or a line
    // failed: the negative errno, and why in words.
    int error = 0;
    std::string failure;
};

struct temp_ledger_held_t {
    held_t held;
};

struct temp_ledger_view_t::run_t {
    held_t held;
    ledger_records_t records;
};

namespace {

// The step in which a ledger takes room on the disk ahead of its lines.
constexpr uint64_t kRoom = 64 * 1024;

// Why the folder of ledgers shown cannot keep this line's record (rc), and
// what the line does then (then) and what the user can do.
std::string cannot_keep(const std::string &shown, int rc, const char *then)
{
    const bool full = rc == -ENOSPC || rc == -EDQUOT;
    const std::string hint = platform_file_area_hint();
    return shown + (full ? " is full" : " refuses it") +
           ": it cannot keep the record of this line's temporaries (" + std::strerror(-rc) +
           "), so " + then + "; " + (full ? "free some space there" : "mend that") +
           ", or name another data folder" + (hint.empty() ? "" : " (" + hint + ")");
}

// The room free on the disk of fd, as this user may fill it: all there is
// where the file system tells nothing of its room.
uint64_t free_room(int fd)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0)
        return UINT64_MAX;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

// The steps of room up to want.
uint64_t room_step(uint64_t want)
{
    return (want + kRoom - 1) / kRoom * kRoom;
}

// What taking room up to want still asks of the disk: the part not claimed
// yet, or where the file system takes no claim, all that is not written.
uint64_t unclaimed(const temp_ledger_t *ledger, uint64_t want)
{
    const uint64_t to = room_step(want);
    if (to <= ledger->reserved)
        return 0;
    return to - (ledger->unreserved ? ledger->end : ledger->reserved);
}

// Room on the disk for the lines up to want, taken in steps: 0, or a
// negative errno where the file system has none to give. A file system that
// takes no claim of room is looked at instead (then it must have that room
// free), and written as it goes.
int reserve_to(temp_ledger_t *ledger, uint64_t want)
{
    if (want <= ledger->reserved)
        return 0;
    const uint64_t to = room_step(want);
    if (!ledger->unreserved) {
        if (::fallocate(ledger->fd, FALLOC_FL_KEEP_SIZE, off_t(ledger->end),
                        off_t(to - ledger->end)) == 0) {
            ledger->reserved = to;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return negative_errno();
        ledger->unreserved = true;
    }
    if (free_room(ledger->fd) < to - ledger->end)
        return -ENOSPC;
    ledger->reserved = to;
    return 0;
}

bool is_full(int rc)
{
    return rc == -ENOSPC || rc == -EDQUOT;
}

// What ledgers of runs that are gone in the folder took ahead of their lines,
// given back (each read of them gives it back too).
void give_back_room(int folder);

// Appends a line; synced when asked. 0 or a negative errno (the line not
// written, or not whole: a line cut short is never acted on), with the
// ledger's failure said.
int append(temp_ledger_t *ledger, const std::string &line, bool sync)
{
    std::lock_guard<std::mutex> guard(ledger->lock);
    if (ledger->fd < 0)
        return ledger->error;
    if (line.size() > kLineMax)
        return -ENAMETOOLONG;
    std::string whole = (ledger->torn ? "\n" : "") + line + "\n";
    auto failed = [&](int rc) {
        ledger->error = rc;
        ledger->failure = cannot_keep(ledger->shown, rc, "the line stops where it was");
        return rc;
    };
    if (int rc = reserve_to(ledger, ledger->end + whole.size()))
        return failed(rc);
    for (size_t done = 0; done < whole.size();) {
        ssize_t n = hostcall::own::write(ledger->fd, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int rc = n < 0 ? negative_errno() : -EIO;
            ledger->torn = ledger->torn || done > 0;
            return failed(rc);
        }
        done += size_t(n);
        ledger->end += uint64_t(n);
    }
    ledger->torn = false;
    if (sync && hostcall::own::fdatasync(ledger->fd) != 0)
        return failed(negative_errno());
    return 0;
}

bool folder_identity(int dir, struct stat *st)
{
    return fstat(dir, st) == 0 && S_ISDIR(st->st_mode);
}

thread_local int scope_depth = 0;
thread_local temp_ledger_t *scope_ledger = nullptr;

}  // namespace

void temp_ledger_folder_set(const char *folder)
{
    std::lock_guard<std::mutex> guard(folder_lock);
    folder_named = folder ? folder : "";
}

namespace {

// A new ledger file, locked, its first line on the disk: unnamed until then
// where the file system makes such files (so that nothing, a settle
// included, ever sees it before it is locked), else made under its name
// and checked still to have it once locked (a settle that found it empty
// and unlocked in between takes it away). 0 with the descriptor, or a
// negative errno.
int make_ledger(int folder, const char *name, int *fd)
{
    const std::string header(kHeader);
    auto written = [&](int to) {
        return hostcall::own::write(to, header.data(), header.size()) == ssize_t(header.size()) &&
               hostcall::own::fdatasync(to) == 0;
    };
    *fd = temp_ledger_unnamed_refused
              ? -1
              : hostcall::own::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (*fd >= 0) {
        char unnamed[40];
        std::snprintf(unnamed, sizeof unnamed, "/proc/self/fd/%d", *fd);
        // (A plain link: what a file system of the user's gives its files is
        // nothing to this folder of the program's own.)
        if (flock(*fd, LOCK_EX) == 0 && written(*fd) &&
            hostcall::own::linkat(AT_FDCWD, unnamed, folder, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        int rc = negative_errno();
        close(*fd);
        *fd = -1;
        return rc;
    }
    *fd = hostcall::own::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
    if (*fd < 0)
        return negative_errno();
    struct stat mine, named;
    if (flock(*fd, LOCK_EX | LOCK_NB) != 0 || fstat(*fd, &mine) != 0 ||
        fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
        close(*fd);
        *fd = -1;
        return -EEXIST;
    }
    if (written(*fd))
        return 0;
    int rc = negative_errno();
    (void)hostcall::own::unlinkat(folder, name, 0);
    close(*fd);
    *fd = -1;
    return rc;
}

}  // namespace

temp_ledger_t *temp_ledger_open(int *error, std::string *why)
{
    if (error)
        *error = 0;
    if (why)
        why->clear();
    std::string refused, shown;
    int folder = open_ledgers_folder(&refused, &shown);
    const int open_errno = errno;
    if (folder < 0) {
        // A data folder the user has but that refuses its ledgers (its
        // temps a file or a link, another user's): never as none.
        if (!refused.empty()) {
            const bool full = open_errno == ENOSPC || open_errno == EDQUOT;
            if (error)
                *error = full ? -open_errno : -EACCES;
            if (why)
                *why = full ? cannot_keep(shown, -open_errno, "nothing is written")
                            : shown + " cannot keep the record of this line's temporaries (" +
                                  refused + "), so nothing is written; move that away, or name " +
                                  "another data folder";
        }
        return nullptr;
    }
    int rc = -EEXIST;
    bool given_back = false;
    for (int attempt = 0; attempt < 16 && rc == -EEXIST; attempt++) {
        unsigned char bytes[8];
        if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
            rc = negative_errno();
            break;
        }
        char name[40];
        int n = 0;
        for (unsigned char b : bytes)
            n += std::snprintf(name + n, sizeof name - size_t(n), "%02x", b);
        std::snprintf(name + n, sizeof name - size_t(n), "%s", kSuffix);
        int fd = -1;
        if (is_full(rc = make_ledger(folder, name, &fd)) && !given_back) {
            give_back_room(folder);
            given_back = true;
            rc = -EEXIST;  // once more
        }
        if (rc < 0)
            continue;
        // Its name on the disk before anything it records.
        if (hostcall::own::fsync(folder) != 0) {
            rc = negative_errno();
            (void)hostcall::own::unlinkat(folder, name, 0);
            close(fd);
            break;
        }
        auto *ledger = new temp_ledger_t;
        ledger->folder = folder;
        ledger->fd = fd;
        ledger->name = name;
        ledger->shown = shown;
        ledger->end = sizeof kHeader - 1;
        // A ledger with no room for its first lines is refused here, where
        // the operation has written nothing; what runs that are gone took
        // ahead of theirs goes back first.
        if (is_full(rc = reserve_to(ledger, kRoom)) && !given_back) {
            give_back_room(folder);
            rc = reserve_to(ledger, kRoom);
        }
        if (rc == 0)
            return ledger;
        (void)hostcall::own::unlinkat(folder, name, 0);
        close(fd);
        delete ledger;
        break;
    }
    // A data folder that cannot take a ledger now refuses the operation:
    // what it made would be proven by nothing.
    if (error)
        *error = rc;
    if (why)
        *why = cannot_keep(shown, rc, "nothing is written");
    close(folder);
    return nullptr;
}

void temp_ledger_close(temp_ledger_t *ledger)
{
    if (!ledger)
        return;
    held_t held;
    held.folder = ledger->folder;
    held.fd = ledger->fd;
    held.name = ledger->name;
    let_go(held, true);
    if (ledger->folder >= 0)
        close(ledger->folder);
    delete ledger;
}

temp_ledger_scope::temp_ledger_scope() : outermost_(scope_depth++ == 0) {}

temp_ledger_scope::~temp_ledger_scope()
{
    scope_depth--;
    if (outermost_) {
        temp_ledger_close(scope_ledger);
        scope_ledger = nullptr;
    }
}

temp_ledger_t *temp_ledger_current()
{
    if (scope_depth > 0 && !scope_ledger) {
        int error = 0;
        std::string why;
        scope_ledger = temp_ledger_open(&error, &why);
        // A data folder that cannot take it: a ledger that fails every
        // record, so that nothing of the operation is made unrecorded.
        if (!scope_ledger && error) {
            scope_ledger = new temp_ledger_t;
            scope_ledger->error = error;
            scope_ledger->failure = why;
        }
    }
    return scope_ledger;
}

int temp_ledger_scope::ready(std::string *why)
{
    temp_ledger_t *ledger = temp_ledger_current();
    if (!ledger || ledger->fd >= 0)
        return 0;
    if (why)
        *why = ledger->failure;
    return ledger->error;
}

std::string temp_ledger_failure(const temp_ledger_t *ledger)
{
    return ledger && ledger->error ? ledger->failure : std::string();
}

std::string temp_ledger_scope::failure() const
{
    return temp_ledger_failure(scope_ledger);
}

namespace {

// A count of bytes as a message gives it.
std::string amount(uint64_t bytes)
{
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
    else if (bytes < 10ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%llu KiB", (unsigned long long)((bytes + 1023) >> 10));
    else
        std::snprintf(text, sizeof text, "%llu MiB",
                      (unsigned long long)((bytes + (1 << 20) - 1) >> 20));
    return text;
}

// Whether the folder dir is on the disk the ledger is kept on.
bool on_ledger_disk(const temp_ledger_t *ledger, int dir)
{
    struct stat mine, theirs;
    return dir >= 0 && fstat(ledger->fd, &mine) == 0 && fstat(dir, &theirs) == 0 &&
           mine.st_dev == theirs.st_dev;
}

}  // namespace

int temp_ledger_reserve(temp_ledger_t *ledger, uint64_t bytes, std::string *why,
                        const temp_ledger_beside_t *beside)
{
    if (!ledger)
        return 0;
    std::lock_guard<std::mutex> guard(ledger->lock);
    if (ledger->fd < 0) {
        if (why)
            *why = ledger->failure;
        return ledger->error;
    }
    const uint64_t want = ledger->end + bytes;
    // Where the line's own files share the disk, they and its records
    // together must fit: a line stopped part-way by its own ledger would
    // leave a tree of two versions.
    const bool shared = beside && on_ledger_disk(ledger, beside->dir);
    auto short_by = [&] {
        const uint64_t need = unclaimed(ledger, want) + beside->bytes;
        return free_room(ledger->fd) < need;
    };
    bool given_back = false;
    if (shared && short_by()) {
        give_back_room(ledger->folder);
        given_back = true;
    }
    if (shared && short_by()) {
        const std::string hint = platform_file_area_hint();
        if (why)
            *why = ledger->shown + " shares its disk with '" + beside->shown +
                   "', where this line needs " + amount(unclaimed(ledger, want) + beside->bytes) +
                   " (" + amount(beside->bytes) + " for its files, " +
                   amount(unclaimed(ledger, want)) + " for their record) and " +
                   amount(free_room(ledger->fd)) +
                   " is free, so nothing is written; free some space there, or name a data " +
                   "folder on another disk" + (hint.empty() ? "" : " (" + hint + ")");
        return -ENOSPC;
    }
    int rc = reserve_to(ledger, want);
    if (is_full(rc) && !given_back) {
        give_back_room(ledger->folder);
        rc = reserve_to(ledger, want);
    }
    if (rc < 0 && why)
        *why = cannot_keep(ledger->shown, rc, "nothing is written");
    return rc;
}

namespace {

// What the lines of one temporary may take beside their fields as this
// build writes them (a later build's field, or a wider one).
constexpr uint64_t kLineMore = 40;
// A temporary's name is its label and at most this much of its own (".tq",
// the process and a count, ".part"; "<name>.run-<16 hex digits>.tmp").
constexpr uint64_t kTempNameMore = 30;
// A number as a line holds it, at its widest.
constexpr uint64_t kWidest = 21;

}  // namespace

uint64_t temp_ledger_room_for(const char *folder, size_t folder_length, uint64_t device,
                              uint64_t inode, const char *label, bool known)
{
    // The lines a temporary takes: that it is about to be made (its
    // folder, the folder's path, its name, its label, and the file that is
    // to take its name or three zeros) and what was made (its folder, its
    // name, the file made and when); escaped as put_text escapes them.
    std::string path, text;
    put_text(&path, std::string(folder, folder_length));
    put_text(&text, label ? label : "");
    auto number = [](uint64_t value) {
        return value ? 1 + uint64_t(std::to_string(value).size()) : kWidest;
    };
    const uint64_t folder_numbers = number(device) + number(inode);
    const uint64_t name = text.size() + kTempNameMore;
    const uint64_t intend = 1 + folder_numbers + path.size() + name + text.size() +
                            (known ? 3 * kWidest : 6) + 1 + kLineMore;
    const uint64_t made = 1 + folder_numbers + name + number(device) + 2 * kWidest + 1 + kLineMore;
    return intend + made;
}

int temp_ledger_intend(temp_ledger_t *ledger, int dir, const char *name, const char *label,
                       const char *known)
{
    if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, ".") ||
        !std::strcmp(name, ".."))
        return -EINVAL;
    const size_t length = label ? std::strlen(label) : 0;
    if (length > TEMP_LEDGER_LABEL_MAX)
        return -ENAMETOOLONG;
    if (!ledger)
        return 0;
    struct stat folder, file = {};
    if (!folder_identity(dir, &folder) ||
        (known && fstatat(dir, known, &file, AT_SYMLINK_NOFOLLOW) != 0))
        return negative_errno();
    std::string line = "T";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, path_of(dir));
    put_text(&line, name);
    put_text(&line, std::string(label ? label : "", length));
    put_number(&line, known ? uint64_t(file.st_dev) : 0);
    put_number(&line, known ? uint64_t(file.st_ino) : 0);
    put_number(&line, known ? birth_of(dir, known) : 0);
    return append(ledger, line, true);
}

int temp_ledger_made(temp_ledger_t *ledger, int dir, const char *name, int fd)
{
    if (!ledger)
        return 0;
    struct stat folder, made;
    if (!folder_identity(dir, &folder) ||
        (fd >= 0 ? fstat(fd, &made) : fstatat(dir, name, &made, AT_SYMLINK_NOFOLLOW)) != 0)
        return negative_errno();
    std::string line = "I";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, name);
    put_number(&line, uint64_t(made.st_dev));
    put_number(&line, uint64_t(made.st_ino));
    put_number(&line, birth_of(dir, name, fd));
    // On the disk before anything is written into what was made: until
    // then a later look takes the name for the run's only where what stands
    // there holds nothing, so that no one can have a listing take away or
    // put in place what someone else put at the name (a team member may
    // rename the user's own folder there) as this run's.
    return append(ledger, line, true);
}

void temp_ledger_drop(temp_ledger_t *ledger, int dir, const char *name)
{
    struct stat folder;
    if (!ledger || !folder_identity(dir, &folder))
        return;
    std::string line = "X";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, name);
    (void)append(ledger, line, true);
}

temp_ledger_move_t temp_ledger_move_of(int from_dir, const char *from, const struct stat &from_st,
                                       int to_dir, const char *to, const struct stat &made_st)
{
    temp_ledger_move_t m = {};
    struct stat folder;
    if (fstat(to_dir, &folder) == 0) {
        m.to_folder_device = uint64_t(folder.st_dev);
        m.to_folder_inode = uint64_t(folder.st_ino);
    }
    if (fstat(from_dir, &folder) == 0) {
        m.from_folder_device = uint64_t(folder.st_dev);
        m.from_folder_inode = uint64_t(folder.st_ino);
    }
    m.to_folder_path = path_of(to_dir);
    m.from_folder_path = path_of(from_dir);
    m.to = to;
    m.from = from;
    m.device = uint64_t(made_st.st_dev);
    m.inode = uint64_t(made_st.st_ino);
    m.source_device = uint64_t(from_st.st_dev);
    m.source_inode = uint64_t(from_st.st_ino);
    m.source_ctime =
        uint64_t(from_st.st_ctim.tv_sec) * 1000000000u + uint64_t(from_st.st_ctim.tv_nsec);
    m.source_size = uint64_t(from_st.st_size);
    return m;
}

namespace {

std::string move_done_line(const temp_ledger_move_t &m)
{
    std::string line = "Z";
    put_number(&line, m.to_folder_device);
    put_number(&line, m.to_folder_inode);
    put_text(&line, m.to);
    put_number(&line, m.device);
    put_number(&line, m.inode);
    return line;
}

}  // namespace

int temp_ledger_record_move(temp_ledger_t *ledger, const temp_ledger_move_t &m)
{
    if (!ledger)
        return 0;
    std::string line = "M";
    put_number(&line, m.to_folder_device);
    put_number(&line, m.to_folder_inode);
    put_text(&line, m.to_folder_path);
    put_text(&line, m.to);
    put_number(&line, m.device);
    put_number(&line, m.inode);
    put_number(&line, m.from_folder_device);
    put_number(&line, m.from_folder_inode);
    put_text(&line, m.from_folder_path);
    put_text(&line, m.from);
    put_number(&line, m.source_device);
    put_number(&line, m.source_inode);
    put_number(&line, m.source_ctime);
    put_number(&line, m.source_size);
    return append(ledger, line, true);
}

namespace {

// Calls each(name, fd, live) for every ledger in the folder, each opened
// (read and write) and checked as this user's own: live where another holds
// its lock, else held by this call's lock until each returns (true: each
// keeps it, and closes fd itself). An empty one that nobody holds is a
// ledger stopped before it said anything: it goes.
template <typename Each>
void each_ledger(int folder, Each each)
{
    int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            close(listed);
        return;
    }
    while (struct dirent *e = readdir(listing)) {
        if (!ledger_name(e->d_name))
            continue;
        int fd = openat(folder, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            continue;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            continue;
        }
        const bool live = flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!live && st.st_size == 0) {
            (void)hostcall::own::unlinkat(folder, e->d_name, 0);
            close(fd);
            continue;
        }
        // The room a run that is gone took ahead of its lines goes back at
        // once: its lines are all it will ever hold.
        if (!live && uint64_t(st.st_blocks) * 512 > (uint64_t(st.st_size) + 4095) / 4096 * 4096)
            (void)!::ftruncate(fd, st.st_size);
        if (!each(std::string(e->d_name), fd, live))
            close(fd);
    }
    closedir(listing);
}

void give_back_room(int folder)
{
    each_ledger(folder, [](const std::string &, int, bool) { return false; });
}

}  // namespace

int temp_ledger_find_move(int to_dir, const char *to, int from_dir, const char *from,
                          temp_ledger_move_t *move, temp_ledger_held_t **held)
{
    *held = nullptr;
    struct stat entry, to_folder, from_folder;
    if (fstatat(to_dir, to, &entry, AT_SYMLINK_NOFOLLOW) != 0 || fstat(to_dir, &to_folder) != 0 ||
        fstat(from_dir, &from_folder) != 0)
        return 0;
    int folder = open_ledgers_folder();
    if (folder < 0)
        return 0;
    int found = 0;
    // Where a file system numbers files afresh, a folder is known by its
    // path and the entry moved by its name.
    const bool to_unstable = numbers_unstable(to_dir), from_unstable = numbers_unstable(from_dir);
    const std::string to_path = to_unstable ? path_of(to_dir) : std::string();
    const std::string from_path = from_unstable ? path_of(from_dir) : std::string();
    each_ledger(folder, [&](const std::string &name, int fd, bool live) {
        std::string text;
        ledger_records_t records;
        if (found != 0 || read_all(fd, &text) != 0)
            return false;
        parse_ledger(text, &records);
        for (const temp_ledger_move_t &m : records.moves) {
            const bool to_same = to_unstable
                                     ? !to_path.empty() && m.to_folder_path == to_path
                                     : m.to_folder_device == uint64_t(to_folder.st_dev) &&
                                           m.to_folder_inode == uint64_t(to_folder.st_ino) &&
                                           m.device == uint64_t(entry.st_dev) &&
                                           m.inode == uint64_t(entry.st_ino);
            const bool from_same = from_unstable
                                       ? !from_path.empty() && m.from_folder_path == from_path
                                       : m.from_folder_device == uint64_t(from_folder.st_dev) &&
                                             m.from_folder_inode == uint64_t(from_folder.st_ino);
            if (!to_same || !from_same || m.to != to || m.from != from)
                continue;
            if (live) {
                found = -EBUSY;
                return false;
            }
            *move = m;
            *held = new temp_ledger_held_t;
            (*held)->held.folder = dup(folder);
            (*held)->held.fd = fd;
            (*held)->held.name = name;
            found = 1;
            return true;
        }
        return false;
    });
    close(folder);
    return found;
}

bool temp_ledger_numbers_unstable(int dir)
{
    return numbers_unstable(dir);
}

bool temp_ledger_move_source_is(const temp_ledger_move_t &move, int from_dir,
                                const struct stat &source)
{
    const uint64_t ctime =
        uint64_t(source.st_ctim.tv_sec) * 1000000000u + uint64_t(source.st_ctim.tv_nsec);
    return ctime == move.source_ctime && uint64_t(source.st_size) == move.source_size &&
           (numbers_unstable(from_dir) || (uint64_t(source.st_dev) == move.source_device &&
                                           uint64_t(source.st_ino) == move.source_inode));
}

void temp_ledger_move_release(temp_ledger_held_t *held, const temp_ledger_move_t *done)
{
    if (!held)
        return;
    if (done && held->held.fd >= 0) {
        const std::string line = move_done_line(*done) + "\n";
        off_t end = lseek(held->held.fd, 0, SEEK_END);
        if (end >= 0)
            (void)!hostcall::own::pwrite(held->held.fd, line.data(), line.size(), end);
    }
    let_go(held->held, false);
    if (held->held.folder >= 0)
        close(held->held.folder);
    delete held;
}

void temp_ledger_view_open(temp_ledger_view_t *view, int dir, bool live)
{
    view->claims.clear();
    view->runs = new std::vector<temp_ledger_view_t::run_t>;
    view->dir = dir;
    view->folder = -1;
    struct stat folder_st;
    if (!folder_identity(dir, &folder_st))
        return;
    const bool unstable = numbers_unstable(dir);
    const std::string path = unstable ? path_of(dir) : std::string();
    view->folder = open_ledgers_folder();
    if (view->folder < 0)
        return;
    int run = 0;
    each_ledger(view->folder, [&](const std::string &name, int fd, bool is_live) {
        if (is_live && !live)
            return false;
        std::string text;
        if (read_all(fd, &text) != 0)
            return false;
        temp_ledger_view_t::run_t r;
        parse_ledger(text, &r.records);
        for (const name_record_t &record : r.records.names) {
            struct stat st;
            const std::string *label;
            if (!same_folder(record, folder_st, path, unstable) ||
                fstatat(dir, record.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(label = match(dir, record, st, birth_of(dir, record.name.c_str()), unstable,
                                folder_st)))
                continue;
            view->claims.push_back({record.name, *label, st, is_live, run});
        }
        run++;
        if (is_live)
            return false;
        r.held.folder = view->folder;
        r.held.fd = fd;
        r.held.name = name;
        view->runs->push_back(std::move(r));
        return true;
    });
}

void temp_ledger_view_close(temp_ledger_view_t *view)
{
    if (view->runs) {
        struct stat folder_st;
        const bool known = folder_identity(view->dir, &folder_st);
        const bool unstable = known && numbers_unstable(view->dir);
        const std::string path = unstable ? path_of(view->dir) : std::string();
        for (temp_ledger_view_t::run_t &r : *view->runs) {
            // What no longer stands, here or in another folder reached
            // now, is struck out: nothing that comes to stand at its name
            // later is taken for it, and the next look at the ledger passes
            // over it. What a folder not reached now holds is kept for the
            // look that reaches it.
            std::string lines;
            for (const name_record_t &record : r.records.names)
                if ((!record.known.empty() || record.pending) &&
                    (known && same_folder(record, folder_st, path, unstable)
                         ? presence_at(view->dir, folder_st, record, unstable)
                         : record_presence(record)) == presence_t::gone) {
                    std::string line = "X";
                    put_number(&line, record.folder_device);
                    put_number(&line, record.folder_inode);
                    put_text(&line, record.name);
                    lines += line + "\n";
                }
            if (!lines.empty()) {
                off_t end = lseek(r.held.fd, 0, SEEK_END);
                if (end >= 0)
                    (void)!hostcall::own::pwrite(r.held.fd, lines.data(), lines.size(), end);
            }
            let_go(r.held, false);
        }
        delete view->runs;
        view->runs = nullptr;
    }
    if (view->folder >= 0)
        close(view->folder);
    view->folder = -1;
    view->claims.clear();
}
