// The ledger's lines: how a record is written as a line, appended (to this
// run's ledger, on the room it took, or to a held one of a run that is
// gone), and read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger_internal.h"

using namespace temp_ledger_detail;

namespace {

// What ends a line cut short (a write that failed part-way, an append that
// a power loss tore) before the next line is written: a byte no field may
// end with, so that the cut line reads as none, and never as the line it
// was with a shorter last number, whatever follows it.
constexpr char kSeal[] = "%\n";

// The longest line a ledger writes: two paths, two names and a label, each
// escaped (three bytes a byte at worst), and the numbers.
constexpr size_t kLineMax = 2 * 3 * PATH_MAX + 2 * 3 * NAME_MAX + 3 * TEMP_LEDGER_LABEL_MAX + 512;

}  // namespace

namespace temp_ledger_detail {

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

// The extra fields of a place, as a line of this program ends with them.
void put_volume(std::string *line, uint64_t volume, uint64_t birth)
{
    *line += ' ';
    *line += std::to_string(volume);
    *line += ' ';
    *line += std::to_string(birth);
}

}  // namespace temp_ledger_detail

namespace {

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

using name_key_t = std::tuple<uint64_t, uint64_t, bool, uint64_t, uint64_t, std::string>;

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

}  // namespace

namespace temp_ledger_detail {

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

}  // namespace temp_ledger_detail
