// The folders a host may give the platform layer: the persistent file area
// that "/opfs" names, and the folder printed documents and captures go to.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/files/vfs.h"
#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "core/storage/hostfs.h"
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

// Makes folder (with its parents) unless it is there; "" or why not.
std::string make_folder(const std::string &folder, const std::string &name)
{
    struct stat st = {};
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "";
    int rc = hostfs_mkdir_private(folder.c_str());
    if (rc == 0 && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return name + " " + folder + " is not a folder";
    return rc == 0 ? "" : "cannot create " + name + " " + folder + ": " + std::strerror(-rc);
}

// Writes the bytes into a new file "<dir>/<stem>.<ext>", or the first free
// "<stem>-<n>.<ext>": an earlier run's output, or a second printer with the
// same name, is never overwritten. 0 with the path, or a negative errno
// with why in *why.
int write_new_file(const std::string &dir, const std::string &stem, const std::string &ext,
                   const uint8_t *data, size_t length, std::string *path, std::string *why)
{
    *path = dir + "/" + stem + "." + ext;
    if (platform_file_area_make(path->c_str(), why) != 0)
        return -ENOTDIR;
    int rc = hostfs_mkdir_p(dir.c_str());
    if (rc != 0)
        return rc;
    std::string made(dir.size() + stem.size() + ext.size() + 16, '\0');
    int fd = hostfs_create_numbered((dir + "/" + stem).c_str(), ("." + ext).c_str(), made.data(),
                                    made.size());
    if (fd < 0)
        return fd;
    *path = made.c_str();
    struct stat st = {};
    rc = fstat(fd, &st) != 0 ? -errno : length ? hostfs_pwrite_full(fd, data, length, 0) : 0;
    if (close(fd) != 0 && rc == 0)
        rc = -errno;
    // Only the file made here goes: a name that holds another by now stays.
    if (rc != 0)
        hostfs_remove_made_id(path->c_str(), uint64_t(st.st_dev), uint64_t(st.st_ino));
    return rc;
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

void platform_file_area_fault_set(const char *why)
{
    std::lock_guard<std::mutex> guard(folders_lock);
    file_area_fault = why ? why : "";
}

int platform_file_area_make(const char *path, std::string *why)
{
    std::string area, hint, fault;
    {
        std::lock_guard<std::mutex> guard(folders_lock);
        area = file_area;
        hint = file_area_hint;
        fault = file_area_fault;
    }
    while (area.size() > 1 && area.back() == '/')
        area.pop_back();
    std::string p = path ? path : "";
    if ((p != area && p.rfind(area + "/", 0) != 0) || (area == kAreaName && fault.empty()))
        return 0;
    if (fault.empty())
        fault = make_folder(area, "the data folder");
    if (fault.empty()) {
        size_t from = p.find_first_not_of('/', area.size());
        size_t slash = from == std::string::npos ? from : p.find('/', from);
        std::string first = slash == std::string::npos ? "" : p.substr(from, slash - from);
        for (const char *own : kAreaFolders)
            if (first == own && p.find_first_not_of('/', slash) != std::string::npos)
                fault = make_folder(area + "/" + own, "the folder");
    }
    if (fault.empty())
        return 0;
    if (why)
        *why = hint.empty() ? fault : fault + " (" + hint + ")";
    return -1;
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
