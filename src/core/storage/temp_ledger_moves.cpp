// The records of moves across file systems: a move's line, whether it still
// stands, and a later run's finding of one that a run that is gone left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/temp_ledger_internal.h"

using namespace temp_ledger_detail;

namespace {

place_t to_place(const temp_ledger_move_t &m)
{
    return {m.to_folder_device, m.to_folder_inode, m.volume_known, m.to_volume, m.to_folder_birth};
}

place_t from_place(const temp_ledger_move_t &m)
{
    return {m.from_folder_device, m.from_folder_inode, m.volume_known, m.from_volume,
            m.from_folder_birth};
}

// Whether the folder a move's source was in is met now as itself (by its
// volume's own identity, not by a path another volume may have, and
// reached with no link followed) with nothing at the source's name.
bool source_gone_from_itself(const temp_ledger_move_t &m)
{
    int dir = reach_recorded(m.from_folder_path);
    if (dir < 0)
        return false;
    here_t here;
    struct stat st;
    const bool gone = here.open(dir) &&
                      reach(from_place(m), m.from_folder_path, here.place, here.path,
                            here.unstable) == reach_t::itself &&
                      fstatat(dir, m.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                      errno == ENOENT;
    close(dir);
    return gone;
}

}  // namespace

namespace temp_ledger_detail {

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

}  // namespace temp_ledger_detail

namespace {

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

temp_ledger_move_t temp_ledger_move_of(int from_dir, const char *from, const struct stat &from_st,
                                       int to_dir, const char *to, const struct stat &made_st)
{
    auto place = [](int dir) {
        struct stat folder;
        return fstat(dir, &folder) == 0 ? place_of(dir, folder) : place_t{};
    };
    const place_t to_at = place(to_dir), from_at = place(from_dir);
    temp_ledger_move_t m = {};
    m.volume_known = true;
    m.to_folder_device = to_at.device;
    m.to_folder_inode = to_at.inode;
    m.to_volume = to_at.volume;
    m.to_folder_birth = to_at.birth;
    m.from_folder_device = from_at.device;
    m.from_folder_inode = from_at.inode;
    m.from_volume = from_at.volume;
    m.from_folder_birth = from_at.birth;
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

int temp_ledger_record_move(temp_ledger_t *ledger, const temp_ledger_move_t &m)
{
    if (!ledger)
        return 0;
    return append(ledger, move_line(m), true);
}

struct temp_ledger_held_t {
    held_t held;
};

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
    // there that is gone (the copy's temporary, under its name now) is. So
    // is the source's folder where it is met as itself with its source gone
    // (no byte copy of its volume made before the move lacks the source):
    // what the removal made there (its holder) and is gone, is.
    std::vector<std::string> seen;
    if (done) {
        seen.push_back(done->to_folder_path);
        if (source_gone_from_itself(*done))
            seen.push_back(done->from_folder_path);
    }
    let_go(held->held, false, seen);
    if (held->held.folder >= 0)
        close(held->held.folder);
    delete held;
}
