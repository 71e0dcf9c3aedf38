// The folders a host may give the platform layer: the persistent file area
// that "/opfs" names, and the folder printed documents and captures go to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/files/vfs.h"
#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/storage_cache.h"
#include "host/host_bridge.h"
#include "host/platform.h"

namespace {

constexpr const char *kAreaName = "/opfs";
// The area's own folders, made with it when a file is first kept in one.
constexpr const char *kAreaFolders[] = {"checkpoints", "recordings", "prints"};

std::mutex folders_lock;
std::string file_area = kAreaName;
std::string file_area_hint;
std::string file_area_fault;
std::string print_dir;

std::string folder_copy(const std::string &folder)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    return folder;
}

// Letters and digits of text, lower-cased: a file name's safe stem.
std::string name_part(const char *text)
{
    std::string out;
    for (const char *p = text; p && *p; p++)
        if (std::isalnum((unsigned char)*p))
            out += (char)std::tolower((unsigned char)*p);
    return out;
}

// The folder name in at (AT_FDCWD: a path, made with its parents), made
// (0700) where it is missing and opened checked as the user's own, as every
// folder of the program's own data is: a descriptor, or -1 with why.
int own_folder(int at, const std::string &name, const char *what, const std::string &shown,
               std::string *why)
{
    int rc = 0;
    if (at == AT_FDCWD)
        rc = hostfs_mkdir_private(name.c_str());
    else if (mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST)
        rc = -errno;
    if (rc != 0) {
        *why = std::string("cannot create the ") + what + " " + shown + ": " + std::strerror(-rc);
        return -1;
    }
    return storage_own_folder_open_at(at, name.c_str(), what, shown, why);
}

// The area a host named without its trailing slashes, with the hint and
// the fault; area is empty while the area is "/opfs" itself and the host
// said nothing against it (nothing is made or checked then).
void area_of(std::string *area, std::string *hint, std::string *fault)
{
    {
        std::lock_guard<std::mutex> guard(folders_lock);
        *area = file_area;
        *hint = file_area_hint;
        *fault = file_area_fault;
    }
    while (area->size() > 1 && area->back() == '/')
        area->pop_back();
    if (*area == kAreaName && fault->empty())
        area->clear();
}

// path's part beneath area ("" for the area itself), or false when path is
// not in it.
bool beneath(const std::string &area, const std::string &path, std::string *rest)
{
    if (area.empty() || (path != area && path.rfind(area + "/", 0) != 0))
        return false;
    size_t from = path.find_first_not_of('/', area.size());
    *rest = from == std::string::npos ? "" : path.substr(from);
    return true;
}

// Opens the area and then, one beneath the other, the folders of rest
// ("checkpoints/plus-1"), each made where missing and checked as the
// user's own, each through the one above it so that no link put in a
// folder's place is followed: the last one's descriptor, or -1 with why.
int open_in_area(const std::string &area, const std::string &rest, std::string *why)
{
    int fd = own_folder(AT_FDCWD, area, "data folder", area, why);
    std::string shown = area;
    for (size_t at = 0; fd >= 0 && at < rest.size();) {
        size_t end = std::min(rest.find('/', at), rest.size());
        std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        shown += "/" + part;
        int next = own_folder(fd, part, "folder", shown, why);
        close(fd);
        fd = next;
    }
    return fd;
}

// why with the host's hint after it.
std::string hinted(const std::string &why, const std::string &hint)
{
    return hint.empty() ? why : why + " (" + hint + ")";
}

// Writes the bytes into a new file "<dir>/<stem>.<ext>", or the first free
// "<stem>-<n>.<ext>": an earlier run's output, a second printer with the
// same name, or whatever anyone put at a name in a team's folder (a
// colleague's print, a FIFO, a link) is passed over, never overwritten or
// judged, as the name of a print is no one's to choose. 0 with the path, or
// a negative errno with why in *why.
int write_new_file(const std::string &dir, const std::string &stem, const std::string &ext,
                   const uint8_t *data, size_t length, std::string *path, std::string *why)
{
    *path = dir + "/" + stem + "." + ext;
    if (platform_file_area_make(path->c_str(), why) != 0)
        return -ENOTDIR;
    int rc = hostfs_mkdir_p(dir.c_str());
    if (rc != 0)
        return rc;
    // A print or a screenshot: new content of the user's own, 0666 under
    // the umask, written whole under a temporary before it takes the first
    // free name, so that a run stopped meanwhile leaves no cut file there.
    for (int n = 1; n <= 1001; n++) {
        *path = dir + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
        output_door_t door;
        char message[512] = "";
        rc = output_door_open(&door, path->c_str(), HOSTFS_OWN_CONTENT, OUTPUT_DOOR_NEXT_NAME,
                              message, sizeof message);
        if (rc == -EEXIST)
            continue;
        if (rc == 0 && length)
            rc = hostfs_write_full(door.fd, data, length);
        if (rc == 0)
            rc = output_door_close(&door, true, message, sizeof message);
        else
            output_door_close(&door, false, nullptr, 0);
        // A name taken while the file was written: the next one.
        if (rc == -EEXIST)
            continue;
        if (rc != 0)
            *why = message;
        return rc;
    }
    return -EEXIST;
}

// Puts one print output into the print folder and tells the host.
void hand_over(const char *printer_name, const char *printer_id, uint32_t job, const char *kind,
               const uint8_t *data, size_t length)
{
    std::string dir = folder_copy(print_dir);
    if (dir.empty())
        return;
    std::string stem = name_part(printer_id && *printer_id ? printer_id : printer_name);
    std::string ext = name_part(kind);
    std::string path, why;
    int rc = write_new_file(dir, (stem.empty() ? "printer" : stem) + "-" + std::to_string(job),
                            ext.empty() ? "bin" : ext, data, length, &path, &why);
    textbuf_t tb = {};
    textbuf_append_str(&tb, "{\"event\":\"print_output\",\"printer\":");
    json_write_string(&tb, printer_name ? printer_name : "");
    textbuf_printf(&tb, ",\"job\":%u,\"kind\":", job);
    json_write_string(&tb, kind ? kind : "");
    textbuf_append_str(&tb, ",\"path\":");
    json_write_string(&tb, path.c_str());
    textbuf_printf(&tb, ",\"bytes\":%zu", rc == 0 ? length : (size_t)0);
    if (rc != 0) {
        textbuf_append_str(&tb, ",\"error\":");
        json_write_string(&tb, why.empty() ? std::strerror(-rc) : why.c_str());
    }
    textbuf_append_str(&tb, "}");
    if (char *text = textbuf_take(&tb)) {
        host_event_post(3, text);
        std::free(text);
    }
}

}  // namespace

void platform_file_area_set(const char *folder)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    file_area = folder && *folder ? folder : kAreaName;
}

std::string platform_file_area(void)
{
    return folder_copy(file_area);
}

int platform_file_area_path(const char *path, std::string *out)
{
    *out = path ? path : "";
    if (!path || path[0] != '/')
        return 0;
    size_t n = std::strlen(kAreaName);
    auto in_area = [n](const char *text) {
        return !std::strncmp(text, kAreaName, n) && (!text[n] || text[n] == '/');
    };
    char normal[VFS_PATH_MAX];
    if (vfs_make_absolute_entry(path, normal, sizeof normal) < 0)
        return in_area(path) ? -ENAMETOOLONG : 0;
    if (in_area(normal))
        *out = platform_file_area() + (normal + n);
    else if (in_area(path))
        *out = normal;
    return 0;
}

void platform_file_area_hint_set(const char *hint)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    file_area_hint = hint ? hint : "";
}

std::string platform_file_area_hint(void)
{
    return folder_copy(file_area_hint);
}

void platform_file_area_fault_set(const char *why)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    file_area_fault = why ? why : "";
}

int platform_file_area_make(const char *path, std::string *why)
{
    std::string area, hint, fault, rest;
    area_of(&area, &hint, &fault);
    if (!beneath(area, path ? path : "", &rest))
        return 0;
    if (fault.empty()) {
        // Of the folders beneath, only the area's own are made and checked:
        // the caller makes what else it needs.
        size_t slash = rest.find('/');
        std::string first = slash == std::string::npos ? "" : rest.substr(0, slash);
        bool own = false;
        for (const char *name : kAreaFolders)
            own = own || (first == name && rest.find_first_not_of('/', slash) != std::string::npos);
        int fd = open_in_area(area, own ? first : "", &fault);
        if (fd >= 0)
            close(fd);
    }
    if (fault.empty())
        return 0;
    if (why)
        *why = hinted(fault, hint);
    return -1;
}

int platform_own_folder_open(const char *path, std::string *why)
{
    std::string area, hint, fault, rest, p = path ? path : "";
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    area_of(&area, &hint, &fault);
    if (!beneath(area, p, &rest)) {
        int fd = own_folder(AT_FDCWD, p, "folder", p, &fault);
        if (fd < 0 && why)
            *why = fault;
        return fd;
    }
    int fd = fault.empty() ? open_in_area(area, rest, &fault) : -1;
    if (fd < 0 && why)
        *why = hinted(fault, hint);
    return fd;
}

void platform_print_dir_set(const char *folder)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    print_dir = folder ? folder : "";
}

std::string platform_print_dir(void)
{
    return folder_copy(print_dir);
}

void platform_print_done(const platform_print_doc_t *doc)
{
    if (doc)
        hand_over(doc->printer_name, doc->printer_id, doc->job, "pdf", doc->pdf, doc->pdf_len);
}

void platform_file_ready(const platform_capture_t *capture)
{
    if (capture)
        hand_over(capture->printer_name, capture->printer_id, capture->job, capture->format,
                  capture->data, capture->len);
}
