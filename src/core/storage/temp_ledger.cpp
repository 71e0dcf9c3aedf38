#include "core/storage/temp_ledger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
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
// What ends a line cut short (a write that failed part-way, an append that
// a power loss tore) before the next line is written: a byte no field may
// end with, so that the cut line reads as none, and never as the line it
// was with a shorter last number, whatever follows it.
constexpr char kSeal[] = "%\n";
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

// A line's fields, read in order, each whole: a number is digits up to a
// space or the line's end, a text only the bytes put_text writes. A line
// cut short and then ended by the next writer's seal ("%") reads as no
// line at all, never as a line with a shorter last number.
struct fields_t {
    const char *at, *end;
    bool ok = true;
    bool number(uint64_t *value)
    {
        skip();
        const char *from = at;
        uint64_t v = 0;
        while (at < end && *at >= '0' && *at <= '9' && at - from < 20)
            v = v * 10 + uint64_t(*at++ - '0');
        ok = ok && at > from && (at == end || *at == ' ');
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
            const unsigned char c = (unsigned char)*at;
            if (c == '%') {
                if (end - at < 3 || !std::isxdigit((unsigned char)at[1]) ||
                    !std::isxdigit((unsigned char)at[2]))
                    return ok = false;
                *value += char(std::stoi(std::string(at + 1, 2), nullptr, 16));
                at += 3;
            } else if (c < 0x20 || c == 0x7f) {
                return ok = false;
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
    // Nothing follows: the line is whole as read.
    bool done()
    {
        skip();
        return ok && at == end;
    }
    // The fields a line of this program adds after those of earlier runs
    // (a volume's identity): none, as earlier runs wrote the line, or all.
    bool extra(uint64_t *values, size_t count, bool *given)
    {
        for (size_t i = 0; i < count; i++)
            values[i] = 0;
        *given = false;
        if (done())
            return true;
        for (size_t i = 0; i < count; i++)
            if (!number(&values[i]))
                return false;
        *given = true;
        return done();
    }
};

// A folder as a ledger knows it: the device number its file system was
// given this time and its number in it (all earlier runs recorded), and,
// where the line gives them, its file system's own identity (the f_fsid
// statfs gives, 0 where it tells one volume from no other) and when the
// folder was made. The identity stays with the volume whichever device or
// mount point it is on next time; a device number does not.
struct place_t {
    uint64_t device = 0, inode = 0;
    bool volume_known = false;  // the line gave the next two
    uint64_t volume = 0, birth = 0;
};

// What a ledger records of one name in one folder.
struct identity_t {
    uint64_t device, inode;
    uint64_t birth;  // its making's time in nanoseconds where the file system keeps it, else 0
    std::string label;
    bool existing;  // a file that stood before and was to take the name
};
struct name_record_t {
    place_t folder;
    std::string folder_path, name;
    std::vector<identity_t> known;
    bool pending = false;  // about to be made, what was made not yet told
    std::string pending_label;
};
struct ledger_records_t {
    std::vector<name_record_t> names;
    std::vector<temp_ledger_move_t> moves;
};

using name_key_t = std::tuple<uint64_t, uint64_t, bool, uint64_t, uint64_t, std::string>;

// The extra fields of a place, as a line of this program ends with them.
void put_volume(std::string *line, uint64_t volume, uint64_t birth)
{
    *line += ' ';
    *line += std::to_string(volume);
    *line += ' ';
    *line += std::to_string(birth);
}

// Whether two lines tell of the same move: the same entry made in the same
// folder (by the volume's identity where both lines know it, the device
// that volume was on then being no matter).
bool same_move(const temp_ledger_move_t &a, const temp_ledger_move_t &b)
{
    const bool by_volume = a.volume_known && b.volume_known && a.to_volume && b.to_volume;
    return (by_volume ? a.to_volume == b.to_volume && a.to_folder_birth == b.to_folder_birth
                      : a.to_folder_device == b.to_folder_device && a.device == b.device &&
                            a.volume_known == b.volume_known && a.to_volume == b.to_volume) &&
           a.to_folder_inode == b.to_folder_inode && a.to == b.to && a.inode == b.inode;
}

void parse_ledger(const std::string &text, ledger_records_t *out)
{
    std::map<name_key_t, size_t> index;
    auto record_of = [&](const place_t &folder, const std::string &name) -> name_record_t & {
        auto [it, fresh] =
            index.try_emplace(name_key_t{folder.device, folder.inode, folder.volume_known,
                                         folder.volume, folder.birth, name},
                              out->names.size());
        if (fresh) {
            out->names.emplace_back();
            out->names.back().folder = folder;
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
        place_t folder;
        uint64_t dev = 0, ino = 0, birth = 0, extra[5];
        std::string path, name, label;
        auto place_extra = [&] {
            if (!f.extra(extra, 2, &folder.volume_known))
                return false;
            folder.volume = extra[0];
            folder.birth = extra[1];
            return true;
        };
        if (kind == 'T' && f.number(&folder.device) && f.number(&folder.inode) && f.text(&path) &&
            f.text(&name) && f.text(&label) && f.number(&dev) && f.number(&ino) &&
            f.number(&birth) && place_extra()) {
            name_record_t &r = record_of(folder, name);
            r.folder_path = path;
            if (ino) {
                r.known.push_back({dev, ino, birth, label, true});
            } else {
                r.pending = true;
                r.pending_label = label;
            }
        } else if (kind == 'I' && f.number(&folder.device) && f.number(&folder.inode) &&
                   f.text(&name) && f.number(&dev) && f.number(&ino) && f.number(&birth) &&
                   place_extra()) {
            name_record_t &r = record_of(folder, name);
            r.known.push_back(
                {dev, ino, birth, r.pending ? r.pending_label : std::string(), false});
            r.pending = false;
        } else if (kind == 'X' && f.number(&folder.device) && f.number(&folder.inode) &&
                   f.text(&name) && place_extra()) {
            name_record_t &r = record_of(folder, name);
            r.known.clear();
            r.pending = false;
        } else if (kind == 'Z') {
            temp_ledger_move_t done;
            if (f.number(&done.to_folder_device) && f.number(&done.to_folder_inode) &&
                f.text(&done.to) && f.number(&done.device) && f.number(&done.inode) &&
                f.extra(extra, 2, &done.volume_known)) {
                done.to_volume = extra[0];
                done.to_folder_birth = extra[1];
                std::erase_if(out->moves,
                              [&](const temp_ledger_move_t &m) { return same_move(m, done); });
            }
        } else if (kind == 'M') {
            temp_ledger_move_t m;
            if (f.number(&m.to_folder_device) && f.number(&m.to_folder_inode) &&
                f.text(&m.to_folder_path) && f.text(&m.to) && f.number(&m.device) &&
                f.number(&m.inode) && f.number(&m.from_folder_device) &&
                f.number(&m.from_folder_inode) && f.text(&m.from_folder_path) && f.text(&m.from) &&
                f.number(&m.source_device) && f.number(&m.source_inode) &&
                f.number(&m.source_ctime) && f.number(&m.source_size) &&
                f.extra(extra, 5, &m.volume_known) && extra[4] <= 1) {
                m.to_volume = extra[0];
                m.to_folder_birth = extra[1];
                m.from_volume = extra[2];
                m.from_folder_birth = extra[3];
                m.source_part = extra[4] != 0;
                // The same move told again (what its source is now, after
                // a removal that stopped part-way): the later line holds.
                // (Where only a path tells the folder, by that path.)
                std::erase_if(out->moves, [&](const temp_ledger_move_t &had) {
                    return same_move(had, m) ||
                           (had.volume_known && m.volume_known && !had.to_volume && !m.to_volume &&
                            had.to_folder_path == m.to_folder_path && had.to == m.to);
                });
                out->moves.push_back(m);
            }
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

// The identity of the file system the open fd is on, as statfs gives it,
// where it tells that volume from any other whichever device or mount
// point it is on (ext4 derives it from the volume's own UUID, tmpfs gives
// each mount its own); 0 where it tells nothing: a FUSE file system gives
// none, and FAT and exFAT (as a kernel drives them) only their device's
// number, which another stick in the same slot shares.
uint64_t volume_of(int fd, const struct stat &st)
{
    struct statfs fs;
    if (numbers_unstable(fd) || fstatfs(fd, &fs) != 0)
        return 0;
    uint32_t halves[2];
    static_assert(sizeof halves == sizeof fs.f_fsid);
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    if (halves[1] == 0 && halves[0] == uint32_t(st.st_dev))
        return 0;
    return uint64_t(halves[0]) << 32 | halves[1];
}

// The open folder dir (st) as this run's lines record it.
place_t place_of(int dir, const struct stat &st)
{
    place_t place;
    place.device = uint64_t(st.st_dev);
    place.inode = uint64_t(st.st_ino);
    place.volume_known = true;
    place.volume = volume_of(dir, st);
    place.birth = birth_of(dir, "", dir);
    return place;
}

// How a folder recorded at recorded_path is met by a look at the folder
// here (at path): not at all, as itself (its volume's identity, its number
// and when it was made, whatever device the volume is on now), or only by
// its path or its number, where nothing tells one volume from another (a
// FUSE stick, another of which may be mounted there now): then a record is
// struck out only where the look saw its own names there, never because
// they are missing. A line of an earlier run that told no identity knows its folder
// by the device number and the folder's own, or on a stick by its path.
enum class reach_t { none, itself, by_names };

reach_t reach(const place_t &recorded, const std::string &recorded_path, const place_t &here,
              const std::string &path, bool unstable)
{
    if (recorded.volume_known && recorded.volume)
        return here.volume == recorded.volume && here.inode == recorded.inode &&
                       (!recorded.birth || !here.birth || recorded.birth == here.birth)
                   ? reach_t::itself
                   : reach_t::none;
    const bool same_numbers = recorded.device == here.device && recorded.inode == here.inode;
    if (!recorded.volume_known && !unstable)
        return same_numbers ? reach_t::itself : reach_t::none;
    const bool same_path = !path.empty() && recorded_path == path;
    // A view that passes its files' numbers through (bindfs) records the
    // folder's own: the folder itself, seen by its path, is met too.
    if (recorded.volume_known)
        return (same_path && !here.volume) || (recorded.inode && recorded.inode == here.inode)
                   ? reach_t::by_names
                   : reach_t::none;
    return same_path || same_numbers ? reach_t::by_names : reach_t::none;
}

// Whether the entry st is the file a record's identity names: its number
// and, where both are known, when it was made; on the device recorded only
// where the record knows its volume by no identity of its own.
bool same_file(const place_t &folder, const identity_t &k, const struct stat &st, uint64_t birth)
{
    return (folder.volume_known && folder.volume ? true : k.device == uint64_t(st.st_dev)) &&
           k.inode == uint64_t(st.st_ino) && (!k.birth || !birth || k.birth == birth);
}

// Whether st (born at birth), standing at the record's name in dir (the
// folder folder, met as reached), is what the record says was made there:
// the label it was made for, or NULL.
const std::string *match(int dir, const name_record_t &r, const struct stat &st, uint64_t birth,
                         bool unstable, reach_t reached, const struct stat &folder)
{
    const bool by_names = reached == reach_t::by_names;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return nullptr;
    if (!by_names)
        for (auto k = r.known.rbegin(); k != r.known.rend(); ++k)
            if (same_file(r.folder, *k, st, birth)) {
                // A file this run made has one name while it is a temporary:
                // a second name is someone's link to it.
                if (S_ISREG(st.st_mode) && !k->existing && st.st_nlink != 1)
                    return nullptr;
                return &k->label;
            }
    if (!r.pending && !(by_names && !r.known.empty()))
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

// A folder a look holds open: its stat, how its records' folders are
// known there, and its path where a record may be known by it.
struct here_t {
    struct stat st;
    place_t place;
    bool unstable = false;
    std::string path;
    bool open(int dir)
    {
        if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        place = place_of(dir, st);
        unstable = numbers_unstable(dir);
        path = path_of(dir);
        return true;
    }
    reach_t of(const name_record_t &r) const
    {
        return reach(r.folder, r.folder_path, place, path, unstable);
    }
};

// What a look finds of a record: what it names stands as recorded, is gone
// (the look saw its work done or never begun), or cannot be told now (its
// folder not reached: a stick taken out, the folder renamed or out of this
// user's reach; or reached, but its name missing with nothing to tell why),
// in which case the record is kept.
enum class presence_t { gone, stands, unknown };

// Whether the file a record says was made stands under the name it was made
// for (a temporary's label ends with that name, or names the side file of
// it: "._" and the name): it took its name, and the record's work is done.
// Only a file system that keeps numbers tells it there, and only of a file
// the run made: a byte copy of the volume made before the run holds no such
// file, but it does hold a file that stood before and was to take a
// temporary's name.
bool took_its_name(int dir, const name_record_t &r)
{
    if (r.known.empty() || r.known.back().existing || r.known.back().label.empty())
        return false;
    const std::string &label = r.known.back().label;
    std::vector<std::string> names;
    for (size_t dot = label.find('.'); dot != std::string::npos && names.size() < 4;
         dot = label.find('.', dot + 1)) {
        const std::string rest = label.substr(dot + 1);
        if (!rest.empty() && rest.find('/') == std::string::npos) {
            names.push_back(rest);
            names.push_back("._" + rest);
        }
    }
    for (const std::string &name : names) {
        struct stat st;
        if (name != r.name && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) &&
            same_file(r.folder, r.known.back(), st, birth_of(dir, name.c_str())))
            return true;
    }
    return false;
}

// seen: the look saw the run's own names in the folder, as the run made
// them (or it is the run's own look at its end). A name missing is no proof
// by itself that the run's work is done or gone: a byte copy of the volume,
// made before the run, has the same identity, folder numbers and times and
// none of the run's names. So a record of what was made is struck where its
// name is missing only where the look saw the run's other names there, or
// the file made stands under the name it was for; a record of what was only
// about to be made (no line says it was) goes, as the ledger shows it was
// never made (at worst an empty file or folder stands there, which is all
// such a record ever claims).
presence_t presence_at(int dir, const here_t &here, const name_record_t &r, reach_t reached,
                       bool seen)
{
    if (reached == reach_t::none)
        return presence_t::unknown;
    const bool never_made = r.pending && r.known.empty();
    struct stat st;
    if (fstatat(dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return presence_t::unknown;
        return never_made || seen || (reached == reach_t::itself && took_its_name(dir, r))
                   ? presence_t::gone
                   : presence_t::unknown;
    }
    if (match(dir, r, st, birth_of(dir, r.name.c_str()), here.unstable, reached, here.st))
        return presence_t::stands;
    return never_made || reached == reach_t::itself || seen ? presence_t::gone
                                                            : presence_t::unknown;
}

// The same looked for by its folder's path (one whose path is not known
// stands, to be sure): a path that no longer leads to the recorded folder
// (another folder there now, or none) reaches nothing.
// fn(dir, here) for the folder at the record's path, held open; otherwise
// where it cannot be opened.
template <typename T, typename Fn>
T at_recorded_folder(const name_record_t &r, T otherwise, Fn fn)
{
    int dir = open(r.folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return otherwise;
    here_t here;
    const T answer = here.open(dir) ? fn(dir, here) : otherwise;
    close(dir);
    return answer;
}

presence_t record_presence(const name_record_t &r, bool seen)
{
    if (r.known.empty() && !r.pending)
        return presence_t::gone;
    if (r.folder_path.empty())
        return presence_t::stands;
    return at_recorded_folder(r, presence_t::unknown, [&](int dir, const here_t &here) {
        return presence_at(dir, here, r, here.of(r), seen);
    });
}

// Whether a look at the folder dir (here) sees the run's own work in it, by
// this record: what it made standing at its name as made, or under the name
// it was for. There the folder is the one the run worked in, not a byte copy
// of its volume made before the run, and what else of the run's is missing
// there is gone.
bool shows_run(int dir, const here_t &here, const name_record_t &r)
{
    const reach_t reached = here.of(r);
    struct stat st;
    if (reached == reach_t::none || (r.known.empty() && !r.pending))
        return false;
    if (fstatat(dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return match(dir, r, st, birth_of(dir, r.name.c_str()), here.unstable, reached, here.st);
    return reached == reach_t::itself && took_its_name(dir, r);
}

// The same for a stopped move's entry at name in its folder (recorded at
// path), by the folder's identity and the entry's number, or where only
// the path tells, by the name. Its absence tells nothing unless seen (the
// run's own names seen in that folder, or the run's own look at its end):
// a byte copy of the volume made before the move has none of it.
presence_t entry_presence(const std::string &path, const place_t &recorded, const std::string &name,
                          uint64_t device, uint64_t inode, bool seen, bool *missing = nullptr)
{
    int dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return presence_t::unknown;
    here_t here;
    struct stat st;
    presence_t presence = presence_t::unknown;
    const reach_t reached = here.open(dir)
                                ? reach(recorded, path, here.place, here.path, here.unstable)
                                : reach_t::none;
    if (reached != reach_t::none) {
        const identity_t entry{device, inode, 0, std::string(), false};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            presence = reached == reach_t::by_names || same_file(recorded, entry, st, 0)
                           ? presence_t::stands
                           : presence_t::gone;
        else if (errno == ENOENT) {
            presence = seen ? presence_t::gone : presence_t::unknown;
            if (missing)
                *missing = true;
        }
    }
    close(dir);
    return presence;
}

place_t to_place(const temp_ledger_move_t &m)
{
    return {m.to_folder_device, m.to_folder_inode, m.volume_known, m.to_volume, m.to_folder_birth};
}

place_t from_place(const temp_ledger_move_t &m)
{
    return {m.from_folder_device, m.from_folder_inode, m.volume_known, m.from_volume,
            m.from_folder_birth};
}

// Whether a move's record may still stand: a stopped move stands while what
// it made does, for the same line to finish it from the record or say it is
// done (for the operation that made it, over: only where its source is
// there too). Its entry found missing where no look saw the run's own names
// in that folder (seen) tells nothing by itself, as a byte copy of the
// volume made before the move has none of it, unless its source is gone
// from its name too: then the record has nothing left to do, wherever the
// entry is.
bool move_stands(const temp_ledger_move_t &m, bool over, bool seen)
{
    bool missing = false;
    if (entry_presence(m.to_folder_path, to_place(m), m.to, m.device, m.inode, over || seen,
                       &missing) == presence_t::gone)
        return false;
    return (!over && !missing) ||
           entry_presence(m.from_folder_path, from_place(m), m.from, m.source_device,
                          m.source_inode, true) != presence_t::gone;
}

// Whether anything the ledger records may still stand as recorded: a
// temporary at its name, or a move not told done whose entry is still there
// (for the operation that made it, over: only where its source is too),
// or what cannot be told now. seen: the path of a folder that a look found
// to be the run's own (its move's copy there, whole, or its names there as
// the run made them).
bool anything_stands(const ledger_records_t &records, bool over, const std::string &seen = "")
{
    for (const name_record_t &r : records.names)
        if (record_presence(r, over || (!seen.empty() && r.folder_path == seen)) !=
            presence_t::gone)
            return true;
    for (const temp_ledger_move_t &m : records.moves)
        if (move_stands(m, over, !seen.empty() && m.to_folder_path == seen))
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
std::string struck_line(const name_record_t &record);
std::string move_done_line(const temp_ledger_move_t &m);
void append_held(int fd, const std::string &lines);

// What the operation's own look at its end saw done, struck out: a ledger
// that stays for what still stands then says the rest is done, as no later
// look could tell it from a byte copy of the volume made before the run.
std::string done_at_end(const ledger_records_t &records)
{
    std::string lines;
    for (const name_record_t &r : records.names)
        if ((!r.known.empty() || r.pending) && record_presence(r, true) == presence_t::gone)
            lines += struck_line(r) + "\n";
    for (const temp_ledger_move_t &m : records.moves)
        if (!move_stands(m, true, true))
            lines += move_done_line(m) + "\n";
    return lines;
}

void let_go(held_t &held, bool over, const std::string &seen = "")
{
    std::string text;
    ledger_records_t records;
    if (held.fd >= 0 && read_all(held.fd, &text) == 0) {
        parse_ledger(text, &records);
        if (!anything_stands(records, over, seen)) {
            (void)hostcall::own::unlinkat(held.folder, held.name.c_str(), 0);
        } else {  // the room its run took ahead of its lines goes back
            (void)!::ftruncate(held.fd, off_t(text.size()));
            const std::string done = over ? done_at_end(records) : std::string();
            if (!done.empty())
                append_held(held.fd, done);
        }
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
    // The look saw a name of the run's own in its folder (what it made,
    // standing as it made it): there the folder is the run's, even where
    // only its path tells, and what else the run recorded there is judged.
    bool seen = false;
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
    std::string whole = (ledger->torn ? kSeal : "") + line + "\n";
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

// The line striking out a record: its folder as the record knows it.
std::string struck_line(const name_record_t &record)
{
    std::string line = "X";
    put_number(&line, record.folder.device);
    put_number(&line, record.folder.inode);
    put_text(&line, record.name);
    if (record.folder.volume_known)
        put_volume(&line, record.folder.volume, record.folder.birth);
    return line;
}

// Lines appended to a held ledger of a run that is gone, each on a line of
// its own: a last line that run left cut (its power lost mid-append) is
// sealed first.
void append_held(int fd, const std::string &lines)
{
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0)
        return;
    char last = '\n';
    if (end > 0 && pread(fd, &last, 1, end - 1) != 1)
        return;
    const std::string whole = (last == '\n' ? "" : kSeal) + lines;
    (void)!hostcall::own::pwrite(fd, whole.data(), whole.size(), end);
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

// Whether the folder dir may be on the disk the ledger is kept on: it is,
// or one of them is a FUSE view, whose device number tells nothing of the
// disk behind it, of a disk as large as the other's (then they cannot be
// told apart, and are taken as one).
bool on_ledger_disk(const temp_ledger_t *ledger, int dir)
{
    struct stat mine, theirs;
    if (dir < 0 || fstat(ledger->fd, &mine) != 0 || fstat(dir, &theirs) != 0)
        return false;
    if (mine.st_dev == theirs.st_dev)
        return true;
    struct statfs a, b;
    struct statvfs va, vb;
    return fstatfs(ledger->fd, &a) == 0 && fstatfs(dir, &b) == 0 &&
           ((unsigned long)a.f_type == 0x65735546UL || (unsigned long)b.f_type == 0x65735546UL) &&
           fstatvfs(ledger->fd, &va) == 0 && fstatvfs(dir, &vb) == 0 &&
           va.f_blocks == vb.f_blocks && va.f_frsize == vb.f_frsize && va.f_files == vb.f_files;
}

// The names a file system can still make in dir, as this user may: all
// there are where it counts none.
uint64_t free_names(int dir)
{
    struct statvfs fs;
    if (fstatvfs(dir, &fs) != 0 || fs.f_files == 0)
        return UINT64_MAX;
    return uint64_t(fs.f_favail);
}

// Why the line's files do not fit where they go (beside) by themselves,
// whatever keeps its record, or "": claimed is what the line's own ledger
// holds there ahead of its lines, which a data folder elsewhere would leave.
std::string short_beside(const temp_ledger_beside_t &beside, uint64_t claimed)
{
    const uint64_t free_bytes = free_room(beside.dir), names = free_names(beside.dir);
    const uint64_t room = free_bytes > UINT64_MAX - claimed ? UINT64_MAX : free_bytes + claimed;
    if (room < beside.bytes)
        return "'" + std::string(beside.shown) + "' has " + amount(room) +
               " free, where this line's files need " + amount(beside.bytes) +
               ", so nothing is written; free some space there";
    if (names < beside.names)
        return "'" + std::string(beside.shown) + "' can take " + std::to_string(names) +
               " more names, where this line makes " + std::to_string(beside.names) +
               ", so nothing is written; remove some files there";
    return std::string();
}

}  // namespace

int temp_ledger_reserve(temp_ledger_t *ledger, uint64_t bytes, std::string *why,
                        const temp_ledger_beside_t *beside)
{
    // Files that cannot fit where they go refuse the line wherever its
    // record is kept, and where none is.
    const bool alone = beside && beside->dir >= 0;
    if (!ledger) {
        const std::string short_of = alone ? short_beside(*beside, 0) : std::string();
        if (!short_of.empty() && why)
            *why = short_of;
        return short_of.empty() ? 0 : -ENOSPC;
    }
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
    const bool shared = alone && on_ledger_disk(ledger, beside->dir);
    auto free_shared = [&] { return std::min(free_room(ledger->fd), free_room(beside->dir)); };
    auto short_by = [&] {
        const uint64_t need = unclaimed(ledger, want) + beside->bytes;
        return free_shared() < need;
    };
    bool given_back = false;
    if (shared && short_by()) {
        give_back_room(ledger->folder);
        given_back = true;
    }
    if (alone) {
        const uint64_t claimed = shared && !ledger->unreserved && ledger->reserved > ledger->end
                                     ? ledger->reserved - ledger->end
                                     : 0;
        const std::string short_of = short_beside(*beside, claimed);
        if (!short_of.empty()) {
            if (why)
                *why = short_of;
            return -ENOSPC;
        }
    }
    if (shared && short_by()) {
        const std::string hint = platform_file_area_hint();
        if (why)
            *why = ledger->shown + " shares its disk with '" + beside->shown +
                   "', where this line needs " + amount(unclaimed(ledger, want) + beside->bytes) +
                   " (" + amount(beside->bytes) + " for its files, " +
                   amount(unclaimed(ledger, want)) + " for their record) and " +
                   amount(free_shared()) +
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
    const place_t place = place_of(dir, folder);
    std::string line = "T";
    put_number(&line, uint64_t(folder.st_dev));
    put_number(&line, uint64_t(folder.st_ino));
    put_text(&line, path_of(dir));
    put_text(&line, name);
    put_text(&line, std::string(label ? label : "", length));
    put_number(&line, known ? uint64_t(file.st_dev) : 0);
    put_number(&line, known ? uint64_t(file.st_ino) : 0);
    put_number(&line, known ? birth_of(dir, known) : 0);
    put_volume(&line, place.volume, place.birth);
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
    const place_t place = place_of(dir, folder);
    put_volume(&line, place.volume, place.birth);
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
    name_record_t record;
    record.folder = place_of(dir, folder);
    record.name = name;
    (void)append(ledger, struck_line(record), true);
}

temp_ledger_move_t temp_ledger_move_of(int from_dir, const char *from, const struct stat &from_st,
                                       int to_dir, const char *to, const struct stat &made_st)
{
    temp_ledger_move_t m = {};
    struct stat folder;
    m.volume_known = true;
    if (fstat(to_dir, &folder) == 0) {
        const place_t place = place_of(to_dir, folder);
        m.to_folder_device = place.device;
        m.to_folder_inode = place.inode;
        m.to_volume = place.volume;
        m.to_folder_birth = place.birth;
    }
    if (fstat(from_dir, &folder) == 0) {
        const place_t place = place_of(from_dir, folder);
        m.from_folder_device = place.device;
        m.from_folder_inode = place.inode;
        m.from_volume = place.volume;
        m.from_folder_birth = place.birth;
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
    if (m.volume_known)
        put_volume(&line, m.to_volume, m.to_folder_birth);
    return line;
}

std::string move_line(const temp_ledger_move_t &m)
{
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
    if (m.volume_known) {
        put_volume(&line, m.to_volume, m.to_folder_birth);
        put_volume(&line, m.from_volume, m.from_folder_birth);
        put_number(&line, m.source_part ? 1 : 0);
    }
    return line;
}

}  // namespace

int temp_ledger_record_move(temp_ledger_t *ledger, const temp_ledger_move_t &m)
{
    if (!ledger)
        return 0;
    return append(ledger, move_line(m), true);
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
    struct stat entry;
    here_t to_here, from_here;
    if (fstatat(to_dir, to, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !to_here.open(to_dir) ||
        !from_here.open(from_dir))
        return 0;
    int folder = open_ledgers_folder();
    if (folder < 0)
        return 0;
    int found = 0;
    // A folder is known by its volume's identity and its own, the entry
    // moved by its number; where only a path tells (a stick that numbers
    // files afresh), by the path and the entry's name.
    each_ledger(folder, [&](const std::string &name, int fd, bool live) {
        std::string text;
        ledger_records_t records;
        if (found != 0 || read_all(fd, &text) != 0)
            return false;
        parse_ledger(text, &records);
        for (const temp_ledger_move_t &m : records.moves) {
            const reach_t to_reach =
                reach(to_place(m), m.to_folder_path, to_here.place, to_here.path, to_here.unstable);
            const identity_t made{m.device, m.inode, 0, std::string(), false};
            const bool to_same =
                to_reach == reach_t::by_names ||
                (to_reach == reach_t::itself && same_file(to_place(m), made, entry, 0));
            const bool from_same = reach(from_place(m), m.from_folder_path, from_here.place,
                                         from_here.path, from_here.unstable) != reach_t::none;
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

void temp_ledger_tell_finished(int dir, const char *file, const char *done)
{
    // A memory file system's identity is its mount's own: no copy of it is
    // ever mounted as it.
    struct statfs fs;
    if (!numbers_unstable(dir) &&
        (fstatfs(dir, &fs) != 0 || (unsigned long)fs.f_type == 0x01021994UL /* tmpfs */ ||
         (unsigned long)fs.f_type == 0x858458f6UL /* ramfs */))
        return;
    const std::string path = path_of(dir);
    std::fprintf(stderr,
                 "files: %s what a stopped run left of '%s' in '%s'; a byte copy of this disk "
                 "is the same disk to the record of that run, so where there are two, this is "
                 "the one it was done on\n",
                 done, file, path.empty() ? "?" : path.c_str());
}

bool temp_ledger_move_source_is(const temp_ledger_move_t &move, int from_dir,
                                const struct stat &source)
{
    const uint64_t ctime =
        uint64_t(source.st_ctim.tv_sec) * 1000000000u + uint64_t(source.st_ctim.tv_nsec);
    const identity_t moved{move.source_device, move.source_inode, 0, std::string(), false};
    return ctime == move.source_ctime && uint64_t(source.st_size) == move.source_size &&
           (numbers_unstable(from_dir) || same_file(from_place(move), moved, source, 0));
}

void temp_ledger_move_restate(temp_ledger_held_t *held, const temp_ledger_move_t &move)
{
    if (held && held->held.fd >= 0)
        append_held(held->held.fd, move_line(move) + "\n");
}

void temp_ledger_move_release(temp_ledger_held_t *held, const temp_ledger_move_t *done)
{
    if (!held)
        return;
    if (done && held->held.fd >= 0)
        append_held(held->held.fd, move_done_line(*done) + "\n");
    // The move's copy found whole where its record says: that folder is the
    // run's own, even where only its path tells, and what the run made
    // there that is gone (the copy's temporary, under its name now) is.
    let_go(held->held, false, done ? done->to_folder_path : std::string());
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
    here_t here;
    if (!here.open(dir))
        return;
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
            const reach_t reached = here.of(record);
            if (reached == reach_t::none ||
                fstatat(dir, record.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(label = match(dir, record, st, birth_of(dir, record.name.c_str()), here.unstable,
                                reached, here.st)))
                continue;
            r.seen = true;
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
        here_t here;
        const bool known = here.open(view->dir);
        for (temp_ledger_view_t::run_t &r : *view->runs) {
            // What no longer stands, here or in another folder reached
            // now, is struck out: nothing that comes to stand at its name
            // later is taken for it, and the next look at the ledger passes
            // over it. What a folder not reached now holds is kept for the
            // look that reaches it, and so is a name found missing, until a
            // look there sees the run's own names, or what was made under
            // the name it was for (a byte copy of the volume, made before
            // the run, is reached as the folder itself and holds neither).
            // The folders, by path, in which the look sees the run's own
            // work (here, or another folder of the run's reached now).
            std::set<std::string> worked_in;
            if (known && r.seen)
                worked_in.insert(here.path);
            for (const name_record_t &record : r.records.names)
                if (!worked_in.count(record.folder_path) &&
                    (known && here.of(record) != reach_t::none
                         ? shows_run(view->dir, here, record)
                         : at_recorded_folder(record, false, [&](int dir, const here_t &there) {
                               return shows_run(dir, there, record);
                           })))
                    worked_in.insert(record.folder_path);
            std::string lines;
            for (const name_record_t &record : r.records.names) {
                const reach_t reached = known ? here.of(record) : reach_t::none;
                const bool seen = (reached != reach_t::none && r.seen) ||
                                  worked_in.count(record.folder_path) != 0;
                if ((!record.known.empty() || record.pending) &&
                    (reached != reach_t::none ? presence_at(view->dir, here, record, reached, seen)
                                              : record_presence(record, seen)) == presence_t::gone)
                    lines += struck_line(record) + "\n";
            }
            if (!lines.empty())
                append_held(r.held.fd, lines);
            let_go(r.held, false, known && worked_in.count(here.path) ? here.path : std::string());
        }
        delete view->runs;
        view->runs = nullptr;
    }
    if (view->folder >= 0)
        close(view->folder);
    view->folder = -1;
    view->claims.clear();
}
