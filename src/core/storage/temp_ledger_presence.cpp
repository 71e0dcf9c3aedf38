// A folder's presence to the ledger: how a record's folder is known and met
// by a look there, whether what a record names stands as it was made, and a
// look at a folder (a view) that claims what stands and strikes what it sees
// done.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/storage/host_path.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/temp_ledger_internal.h"

using namespace temp_ledger_detail;

namespace temp_ledger_detail {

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
    return host_path::path_of(dir);
}

int reach_recorded(const std::string &path)
{
    // Every path a ledger records starts at the root: one that does not is
    // no folder's.
    if (path.empty() || path[0] != '/')
        return -ENOENT;
    return host_path::reach_folder(AT_FDCWD, path.c_str());
}

// When the entry at name in dir (or, with fd, the file open there) was
// made, in nanoseconds, where the file system keeps it: a number freed and
// given to a new file again is told from the one that had it. 0 unknown.
uint64_t birth_of(int dir, const char *name, int fd)
{
    struct statx sx;
    if ((fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                 : statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx)) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return 0;
    return uint64_t(sx.stx_btime.tv_sec) * 1000000000u + uint64_t(sx.stx_btime.tv_nsec);
}

}  // namespace temp_ledger_detail

namespace {

// Whether the entry st at name in dir holds nothing: an empty file, or a
// folder with no entry but "." and ".." (one this user cannot read holds
// what it may).
bool holds_nothing(int dir, const std::string &name, const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return st.st_size == 0;
    return hostfs_folder_lists_at(dir, name.c_str()) == 0;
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

}  // namespace

namespace temp_ledger_detail {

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

}  // namespace temp_ledger_detail

namespace {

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
// about to be made (no line says it was) goes where the folder is met as
// itself, as the ledger shows it was never made (at worst an empty file or
// folder stands there, which is all such a record ever claims). Where only
// the folder's path tells (a stick through FUSE), the run may have been
// stopped after making it and before saying so on another stick at that
// place: this one holding nothing of the run's shows nothing of that one.
presence_t presence_at(int dir, const here_t &here, const name_record_t &r, reach_t reached,
                       bool seen)
{
    if (reached == reach_t::none)
        return presence_t::unknown;
    const bool never_made = r.pending && r.known.empty() && reached == reach_t::itself;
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
// fn(dir, here) for the folder at the record's path, held open, reached
// with no link followed; moved where a link stands on its way (the folder
// is no longer where the run worked, and what it records there went with
// it); otherwise where it cannot be reached.
template <typename T, typename Fn>
T at_recorded_folder(const name_record_t &r, T otherwise, T moved, Fn fn)
{
    int dir = reach_recorded(r.folder_path);
    if (dir < 0)
        return dir == -ELOOP ? moved : otherwise;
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
    return at_recorded_folder(
        r, presence_t::unknown, presence_t::gone,
        [&](int dir, const here_t &here) { return presence_at(dir, here, r, here.of(r), seen); });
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

}  // namespace

namespace temp_ledger_detail {

// The same for a stopped move's entry at name in its folder (recorded at
// path), by the folder's identity and the entry's number, or where only
// the path tells, by the name. Its absence tells nothing unless seen (the
// run's own names seen in that folder, or the run's own look at its end):
// a byte copy of the volume made before the move has none of it. A folder
// reached only through a link is no longer where the move made its entry:
// gone, never entered.
presence_t entry_presence(const std::string &path, const place_t &recorded, const std::string &name,
                          uint64_t device, uint64_t inode, bool seen, bool *missing)
{
    int dir = reach_recorded(path);
    if (dir < 0)
        return dir == -ELOOP ? presence_t::gone : presence_t::unknown;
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

// Whether anything the ledger records may still stand as recorded: a
// temporary at its name, or a move not told done whose entry is still there
// (for the operation that made it, over: only where its source is too),
// or what cannot be told now. seen: the paths of folders that a look found
// to be the run's own (its move's copy there, whole, or its names there as
// the run made them).
bool anything_stands(const ledger_records_t &records, bool over,
                     const std::vector<std::string> &seen)
{
    auto saw = [&](const std::string &path) {
        return !path.empty() && std::find(seen.begin(), seen.end(), path) != seen.end();
    };
    for (const name_record_t &r : records.names)
        if (record_presence(r, over || saw(r.folder_path)) != presence_t::gone)
            return true;
    for (const temp_ledger_move_t &m : records.moves)
        if (move_stands(m, over, saw(m.to_folder_path)))
            return true;
    return false;
}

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

}  // namespace temp_ledger_detail

struct temp_ledger_view_t::run_t {
    held_t held;
    ledger_records_t records;
    // The look saw a name of the run's own in its folder (what it made,
    // standing as it made it): there the folder is the run's, even where
    // only its path tells, and what else the run recorded there is judged.
    bool seen = false;
};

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
                         : at_recorded_folder(record, false, false,
                                              [&](int dir, const here_t &there) {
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
            let_go(r.held, false,
                   known && worked_in.count(here.path) ? std::vector<std::string>{here.path}
                                                       : std::vector<std::string>());
        }
        delete view->runs;
        view->runs = nullptr;
    }
    if (view->folder >= 0)
        close(view->folder);
    view->folder = -1;
    view->claims.clear();
}
