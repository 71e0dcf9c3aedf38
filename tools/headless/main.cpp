// The headless host: loads libtovalune.so as the host application does and
// drives one core only through the plug-in table: it creates an instance
// with a core, a model, a ROM folder and media, checks the arguments against
// what the core offers, starts it, runs shell lines, a script or an
// interactive shell on it, runs a number of frames, and writes the last frame
// as a PNG and the sound as a WAV file before printing the status document.
// When no ROM was named and the folder holds none the core can boot, it runs
// the project's own demonstration ROM, which the build installs beside the
// program. Its own files (checkpoints, recordings, whatever the engine's
// "/opfs" names) live in one data folder, and printers print into a folder of
// PDF documents and captures.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/peripherals/sound/wav.h"
#include "core/storage/host_path.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/storage_cache.h"
#include "core/storage/temp_ledger.h"
#include "headless.h"
#include "host/core/host_machine_config.h"
#include "host/core/media_bays.h"
#include "host/platform.h"
#include "tq_version.h"

namespace {

constexpr double kFrameSeconds = 0.01662510390689942;  // 1/60.15
constexpr uint32_t kAudioRate = 44100;
constexpr const char *kDemoRom = "tovalune-demo.rom";
// How the core's error begins when none of its folders holds a ROM it can boot.
constexpr const char *kNoRomError = "No compatible ROM found";
// How the core's warning begins when it refuses a medium at start.
constexpr const char *kMountFailure = "Failed to mount ";
// The tag of the engine's events for the host, carried as messages.
constexpr const char *kEventTag = "vurar_are";
constexpr const char *kCores[] = {"tq_lisa", "tq_mac68k", "tq_macppc"};

// Exit statuses.
enum {
    EXIT_DONE = 0,
    EXIT_REFUSED = 1,   // bad arguments, refused before the machine starts
    EXIT_NO_START = 2,  // the machine did not start, or refused a medium
    EXIT_LINE = 3,      // a shell line or script failed
    EXIT_OUTPUT = 4,    // an output could not be written, or frames stopped
    EXIT_SIGNAL = 128,  // plus the signal's number: ended by SIGHUP, SIGINT or SIGTERM
};

const char kUsage[] =
    "Usage: tovalune-headless [options]\n"
    "Runs an emulated Apple machine without a window through libtovalune.so.\n"
    "Without a usable ROM it runs the project's demonstration ROM (tovalune-demo.rom\n"
    "beside this program) on the model it was made for.\n"
    "\n"
    "Machine:\n"
    "  --core ID          core: tq_mac68k (default), tq_lisa or tq_macppc; a --model\n"
    "                     alone selects its core\n"
    "  --model ID         machine model (default: auto, chosen from the ROM)\n"
    "  --rom-dir DIR      folder holding the ROM files (default: ./roms)\n"
    "  --rom FILE         ROM file to use (a relative path is taken from the working\n"
    "                     directory)\n"
    "  --media BAY=PATH   disk image for a bay: fdd0, fdd1, hdd0, hdd1 or cd0, as far as\n"
    "                     the model has it (--list-models); one medium per bay\n"
    "  --option KEY=VALUE core option (see the options schema); repeatable\n"
    "  --recorder MODE    the screen recorder codes on its own thread (threaded, the\n"
    "                     default) or on the emulator thread (inline)\n"
    "Running:\n"
    "  --frames N         frames to run at 60.15 per emulated second (default 600)\n"
    "  --exec LINE        run a shell line after the start; '@N LINE' runs it before\n"
    "                     frame N (keys and clicks at given frames); repeatable\n"
    "  --script FILE      run a file of shell lines (\"#\" starts a comment line), or a\n"
    "                     Lua script (*.lua)\n"
    "  --shell            an interactive shell on the machine (instead of --frames)\n"
    "Output:\n"
    "  --screenshot FILE  write the last frame as a PNG image\n"
    "  --wav FILE         write the sound of the run as a 16-bit stereo WAV file\n"
    "  --quiet            standard output holds one JSON document (the status, or the\n"
    "                     error), standard error only errors\n"
    "  --library PATH     the plug-in library (default: libtovalune.so beside this program)\n"
    "Files:\n"
    "  --data-dir DIR     the program's own files, the folder the engine calls /opfs:\n"
    "                     checkpoints/ and recordings/ are in it (default:\n"
    "                     $XDG_DATA_HOME/tovalune, else ~/.local/share/tovalune)\n"
    "  --print-dir DIR    where printers put each document as <printer>-<job>.pdf and\n"
    "                     each raw capture as .iw or .ps (default: DATA-DIR/prints)\n"
    "  TQ_STORAGE_CACHE   (environment) the folder of the guest's disk writes, yours\n"
    "                     alone (default: $XDG_CACHE_HOME/tovalune, else\n"
    "                     ~/.cache/tovalune)\n"
    "Information:\n"
    "  --list-models      every model with its name, core and the ROM it needs\n"
    "  --version          the program's version and commit, and the engine's version\n"
    "  --help             this text\n"
    "\n"
    "Example: type into the demonstration ROM and press its mouse button:\n"
    "  tovalune-headless --frames 300 --screenshot typed.png \\\n"
    "    --exec '@60 machine.adb.keyboard.type \"hello\"' \\\n"
    "    --exec '@200 machine.adb.mouse.click true'\n"
    "\n"
    "Example: print a line on the ImageWriter, as a PDF in the print folder:\n"
    "  tovalune-headless --frames 10 --exec 'machine.imagewriter.feed \"Hello\\r\\n\"' \\\n"
    "    --exec 'machine.imagewriter.eject'\n"
    "\n"
    "Exit status: 0 done; 1 bad arguments or refused before the machine started;\n"
    "2 the machine did not start or refused a medium; 3 a shell line or the script\n"
    "failed; 4 an output could not be written or the machine stopped running frames;\n"
    "129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM (the outputs are still\n"
    "written).\n";

struct exec_t {
    long frame = 0;    // runs before this frame
    std::string text;  // a shell line, or a script's path
    bool script = false;
};

struct args_t {
    std::string core = "tq_mac68k", model, rom_dir = "roms", rom, library, png, wav, recorder;
    std::string data_dir, print_dir;
    std::string data_hint = "--data-dir";  // how the user names another data folder
    bool core_given = false, rom_dir_given = false;
    std::vector<std::pair<std::string, std::string>> media, options;
    std::vector<exec_t> execs;
    long frames = 600;
    bool quiet = false, shell = false, list_models = false, version = false;
    std::string refusal;  // why the arguments were refused
};

// Refuses the arguments with one line on standard error; 1.
int refuse(args_t *a, const std::string &text)
{
    a->refusal = text;
    std::fprintf(stderr, "tovalune-headless: %s\n", text.c_str());
    return 1;
}

bool listed(const std::vector<std::string> &list, const std::string &text)
{
    for (const std::string &s : list)
        if (s == text)
            return true;
    return false;
}

std::string joined(const std::vector<std::string> &list)
{
    std::string out;
    for (const std::string &s : list)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The texts of member field of each map in list member key.
std::vector<std::string> texts_of(const value_t *map, const char *key, const char *field)
{
    std::vector<std::string> out;
    for (const value_t *item : items_of(map, key))
        out.push_back(field ? text_of(item, field) : item->kind == VK_STRING ? item->s : "");
    return out;
}

bool split_pair(const char *text, std::pair<std::string, std::string> *out)
{
    const char *eq = std::strchr(text, '=');
    if (!eq || eq == text)
        return false;
    *out = {std::string(text, (size_t)(eq - text)), eq + 1};
    return true;
}

bool parse_count(const char *text, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno || v < 0 || v > INT_MAX)
        return false;
    *out = v;
    return true;
}

// "@N LINE" runs before frame N; any other line right after the start.
bool parse_exec(const char *text, exec_t *out)
{
    out->frame = 0;
    out->text = text;
    if (text[0] != '@')
        return true;
    const char *space = std::strchr(text, ' ');
    if (!space)
        return false;
    std::string n(text + 1, (size_t)(space - text - 1));
    if (!parse_count(n.c_str(), &out->frame))
        return false;
    out->text = space + 1;
    return true;
}

// The options that take a value.
constexpr const char *kValueOptions[] = {"--core",      "--model",      "--rom-dir", "--rom",
                                         "--library",   "--screenshot", "--wav",     "--data-dir",
                                         "--print-dir", "--recorder",   "--frames",  "--exec",
                                         "--script",    "--option",     "--media"};

// 0 to run, 1 on a usage error, 2 after --help.
int parse_args(int argc, char **argv, args_t *a)
{
    // "--name=value" is "--name value".
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        size_t eq = word.find('=');
        if (word.rfind("--", 0) == 0 && eq != std::string::npos && word.find(' ') > eq) {
            words.push_back(word.substr(0, eq));
            words.push_back(word.substr(eq + 1));
        } else {
            words.push_back(word);
        }
    }
    argc = (int)words.size() + 1;
    std::vector<const char *> list = {argv[0]};
    for (const std::string &w : words)
        list.push_back(w.c_str());
    const char *const *args = list.data();
    for (int i = 1; i < argc; i++) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 2;
        }
        bool *flag = arg == "--quiet"         ? &a->quiet
                     : arg == "--shell"       ? &a->shell
                     : arg == "--list-models" ? &a->list_models
                     : arg == "--version"     ? &a->version
                                              : nullptr;
        if (flag) {
            *flag = true;
            continue;
        }
        // An unknown option is named alone: the word after it is no value of its.
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) ==
            std::end(kValueOptions))
            return refuse(a, "unknown option " + arg + " (see --help)");
        if (i + 1 >= argc)
            return refuse(a, arg + " needs a value (see --help)");
        const char *v = args[++i];
        std::pair<std::string, std::string> kv;
        exec_t exec;
        if (arg == "--core") {
            a->core = v;
            a->core_given = true;
        } else if (arg == "--model") {
            a->model = v;
        } else if (arg == "--rom-dir") {
            a->rom_dir = v;
            a->rom_dir_given = true;
        } else if (arg == "--rom") {
            a->rom = v;
        } else if (arg == "--library") {
            a->library = v;
        } else if (arg == "--screenshot") {
            a->png = v;
        } else if (arg == "--wav") {
            a->wav = v;
        } else if (arg == "--data-dir") {
            a->data_dir = v;
        } else if (arg == "--print-dir") {
            a->print_dir = v;
        } else if (arg == "--recorder" &&
                   (std::strcmp(v, "inline") == 0 || std::strcmp(v, "threaded") == 0)) {
            a->recorder = v;
        } else if (arg == "--frames") {
            if (!parse_count(v, &a->frames))
                return refuse(a, std::string("--frames needs a count, not '") + v + "'");
        } else if (arg == "--exec") {
            if (!parse_exec(v, &exec))
                return refuse(a, std::string("--exec '") + v + "': a timed line is '@FRAME LINE'");
            a->execs.push_back(exec);
        } else if (arg == "--script") {
            a->execs.push_back({0, v, true});
        } else if (arg == "--option" && split_pair(v, &kv) &&
                   (kv.first == "model" || kv.first == "rom_file")) {
            // The same as --model and --rom, and checked as they are.
            (kv.first == "model" ? a->model : a->rom) = kv.second;
        } else if ((arg == "--media" || arg == "--option") && split_pair(v, &kv)) {
            (arg == "--media" ? a->media : a->options).push_back(kv);
        } else {
            return refuse(a, "bad option " + arg + " " + v + " (see --help)");
        }
    }
    if (a->quiet && a->shell)
        return refuse(a, "--shell needs the terminal that --quiet takes away; use one of them");
    for (const exec_t &e : a->execs)
        if (!a->shell && e.frame > a->frames)
            return refuse(a, "--exec at frame " + std::to_string(e.frame) +
                                 ", after the last frame " + std::to_string(a->frames));
    return 0;
}

std::string absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool exists(const std::string &path, bool regular_file);

// A file the build puts beside this program, or the installation in the
// folder given relative to the program's (below, the build's folder).
std::string beside_program(const char *name, const char *installed)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string there = dir + name;
    if (exists(there, true))
        return there;
    std::string other =
        (installed[0] == '/' ? std::string(installed) : dir + installed) + "/" + name;
    char resolved[PATH_MAX];
    return exists(other, true) && realpath(other.c_str(), resolved) ? resolved : there;
}

bool exists(const std::string &path, bool regular_file)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (!regular_file || S_ISREG(st.st_mode));
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why a file cannot be written at path, found without creating it now; ""
// when it can be. A file made whole (whole) is asked what its writer will
// ask: the way, and the folder its temporary goes in; one written in place,
// what stands at the name.
std::string write_fault(const std::string &path, bool whole)
{
    // What is told is what the writer's own reading of the name finds,
    // folder by folder as it holds them, never the name's text looked up
    // again: a folder exchanged on the way meanwhile is met in the door's
    // words, not in another lookup's.
    host_path::way_t way;
    char walked[512] = "";
    if (host_path::walk(path.c_str(), &way, walked, sizeof walked) < 0)
        return walked;
    if (way.is_folder || (way.found && S_ISDIR(way.entry.st_mode)))
        return "it is a folder";
    // Another's file at the name, or a link or FIFO a neighbour planted in
    // a shared folder, is refused saying whose it is.
    char refused[512] = "";
    int looked =
        whole ? output_door_ask(path.c_str(), OUTPUT_DOOR_REPLACE, refused, sizeof refused)
              : output_door_check(path.c_str(), OUTPUT_DOOR_REPLACE, refused, sizeof refused);
    if (looked == -EACCES || looked == -EPERM)
        return refused;
    if (way.descriptor) {
        // (The kernel alone knows where a descriptor's entry leads.)
        if (exists(path, false) && access(path.c_str(), W_OK) != 0)
            return std::strerror(errno);
        return looked < 0 ? refused : "";
    }
    if (way.found) {
        if (faccessat(way.dir.fd, way.name.c_str(), W_OK, AT_EACCESS) != 0)
            return std::strerror(errno);
        return looked < 0 ? refused : "";
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (way.error == -ENOTDIR)
        return way.path == dir ? dir + " is not a folder" : "there is no folder " + dir;
    if (way.dir.fd < 0 || !way.missing.empty())
        return "there is no folder " + dir;
    if (faccessat(way.dir.fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return looked < 0 ? refused : "";
}

// Why a run without a home folder keeps no file of its own.
constexpr const char *kNoHome = "no home folder for this program's files";

// One of the user's folders of this program's files when no option names
// it: "tovalune" in the XDG folder the variable names (when it is an
// absolute path), else in the folder beneath the home folder (the XDG
// default); "" when no home folder is known.
std::string user_folder(const char *xdg_variable, const char *beneath_home)
{
    const char *xdg = std::getenv(xdg_variable);
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tovalune";
    const char *env = std::getenv("HOME");
    std::string home = env && env[0] == '/' ? env : "";
    if (home.empty())
        if (const passwd *pw = getpwuid(getuid()))
            home = pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.empty())
        return "";
    return (home == "/" ? "" : home) + "/" + beneath_home + "/tovalune";
}

// A folder this program writes into, made with its parents when missing
// (for the program's own data readable by the user alone, and then the
// user's own as the storage cache is: not a link, not another user's, not
// open to others' writes); "" when it is ready, else why not (the option
// names it).
std::string make_folder(const std::string &dir, const char *what, const char *option, bool own_data)
{
    if (exists(dir, false) && !is_dir(dir))
        return std::string("the ") + what + " " + dir + " is not a folder (" + option + ")";
    int rc = own_data ? hostfs_mkdir_private(dir.c_str()) : hostfs_mkdir_p(dir.c_str());
    if (rc != 0)
        return std::string("cannot create the ") + what + " " + dir + ": " + std::strerror(-rc) +
               " (" + option + ")";
    // A trailing slash would have a link at the name followed.
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    std::string why;
    int fd = own_data ? storage_own_folder_open_at(AT_FDCWD, name.c_str(), what, name, &why) : -1;
    if (fd >= 0)
        close(fd);
    else if (own_data)
        return why + " (" + option + ")";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot write into the ") + what + " " + dir + " (" + option + ")";
    return "";
}

// Chooses the data folder and the print folder and makes those the options
// name; "" or why not. The defaults are made when something is first kept
// in them (by the engine), so a run that keeps nothing runs without them,
// and without a home folder (both are then ""): what would keep a file in
// them fails, saying why.
std::string prepare_folders(args_t *a)
{
    bool named = !a->data_dir.empty();
    a->data_dir = absolute(named ? a->data_dir : user_folder("XDG_DATA_HOME", ".local/share"));
    // A folder XDG_DATA_HOME chose (kept by su, say) is named by it too.
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (!named && xdg && xdg[0] == '/')
        a->data_hint = "--data-dir or XDG_DATA_HOME";
    std::string fault = named ? make_folder(a->data_dir, "data folder", "--data-dir", true) : "";
    if (!fault.empty())
        return fault;
    if (a->print_dir.empty()) {
        a->print_dir = a->data_dir.empty() ? "" : a->data_dir + "/prints";
        return "";
    }
    a->print_dir = absolute(a->print_dir);
    return make_folder(a->print_dir, "print folder", "--print-dir", false);
}

// What happened, kept for the quiet JSON document.
struct report_t {
    bool quiet = false;
    FILE *doc_out = stdout;
    std::string error;
};

// ": reason" when there is one.
std::string because(const std::string &why)
{
    return why.empty() ? "" : ": " + why;
}

// One line on standard error; the first becomes the quiet document's error.
// The engine's reason for a failure (why) it has put on standard error
// itself, so only the document adds it.
void complain(report_t *r, const std::string &text, const std::string &why = "")
{
    std::fprintf(stderr, "tovalune-headless: %s\n", text.c_str());
    if (r->error.empty())
        r->error = text + because(why);
}

// Ends a run that produced no status document: quiet, standard output still
// holds one JSON document, carrying the error.
int fail(report_t *r, int status)
{
    if (r->quiet) {
        std::string doc = "{\"error\":" + json_string(r->error) +
                          ",\"exit_status\":" + std::to_string(status) + "}";
        std::fprintf(r->doc_out, "%s\n", doc.c_str());
        flush_output(r->doc_out);
    }
    return status;
}

// A count in a map; 0 when there is none.
unsigned long long count_of(const value_t *map, const char *key)
{
    const value_t *v = map && map->kind == VK_MAP ? value_map_get(map, key) : nullptr;
    return !v                               ? 0
           : v->kind == VK_UINT             ? (unsigned long long)v->u
           : v->kind == VK_INT && v->i >= 0 ? (unsigned long long)v->i
                                            : 0;
}

// The engine's event for a document or capture it put into the print
// folder: said on standard error and kept for the status document. False
// for any other message.
bool print_output(host_t *host, int32_t level, const char *tag, const char *text)
{
    if (level != 0 || !tag || std::strcmp(tag, kEventTag) != 0)
        return false;
    json_doc_t event(text);
    if (text_of(event.get(), "event") != "print_output")
        return false;
    std::string path = text_of(event.get(), "path"), why = text_of(event.get(), "error");
    unsigned long long n = count_of(event.get(), "job"), size = count_of(event.get(), "bytes");
    std::string printer = text_of(event.get(), "printer"), kind = text_of(event.get(), "kind");
    std::string doc = "{\"printer\":" + json_string(printer) + ",\"job\":" + std::to_string(n) +
                      ",\"kind\":" + json_string(kind) + ",\"path\":" + json_string(path) +
                      ",\"bytes\":" + std::to_string(size);
    if (!why.empty()) {
        std::string failure = "cannot write " + kind + " of " + printer + " job " +
                              std::to_string(n) + " as " + path + ": " + why;
        std::fprintf(stderr, "tovalune-headless: %s\n", failure.c_str());
        if (host->print_failure.empty())
            host->print_failure = failure;
        doc += ",\"error\":" + json_string(why);
    } else if (!host->quiet) {
        std::fprintf(stderr, "tovalune-headless: %s %s job %llu to %s (%llu bytes)\n",
                     kind == "pdf" ? "printed" : "captured", printer.c_str(), n, path.c_str(),
                     size);
    }
    host->prints.push_back(doc + "}");
    return true;
}

void on_message(void *user, int32_t level, const char *tag, const char *text)
{
    host_t *host = (host_t *)user;
    if (!text)
        text = "";
    if (print_output(host, level, tag, text))
        return;
    if (level == 2 && std::strncmp(text, kMountFailure, std::strlen(kMountFailure)) == 0) {
        host->refused.push_back(text);  // reported once the start is over
        return;
    }
    if (host->quiet && level < 3)
        return;
    std::string line = std::string("[") + (tag ? tag : "") + "] " +
                       (level >= 3   ? "error"
                        : level == 2 ? "warning"
                                     : "info") +
                       ": " + text + "\n";
    if (host->holding)
        host->held.push_back(line);
    else
        std::fputs(line.c_str(), stderr);
}

void on_event(void *user, const char *name, const char *json)
{
    host_t *host = (host_t *)user;
    if (!name || !json)
        return;
    if (std::strcmp(name, "emu_options_schema") == 0)
        host->schema = json;
    else if (std::strcmp(name, "emu_media_state") == 0)
        host->media = json;
    else if (std::strcmp(name, "emu_shell_result") == 0)
        host->shell = json;
}

// What the library makes of a file (its autodetect document).
std::string autodetect(const engine_plugin_t *t, const std::string &path)
{
    int length = t->autodetect(path.c_str(), nullptr, nullptr, 0);
    if (length <= 0)
        return "";
    std::string doc((size_t)length + 1, '\0');
    if (t->autodetect(path.c_str(), nullptr, &doc[0], doc.size()) != length)
        return "";
    doc.resize((size_t)length);
    return doc;
}

// Why the file at path is no ROM that core boots; "" when it is one.
std::string rom_fault(const std::string &path, const std::string &core, const value_t *facts)
{
    if (!exists(path, true))
        return "no ROM file " + path;
    if (text_of(facts, "media_kind") != "rom")
        return path + " is not a ROM the engine recognises";
    std::string name = text_of(facts, "rom_name");
    if (text_of(facts, "core_id") != core)
        return path + " (" + name + ") is a ROM for " + text_of(facts, "core_id") + ", not " + core;
    const value_t *supported = value_map_get(facts, "rom_supported");
    if (!supported || !value_truthy(supported))
        return path + " (" + name + ") is a ROM the engine cannot boot";
    return "";
}

// The options-schema entry of key; NULL when the core has no such option.
const value_t *schema_option(const value_t *schema, const std::string &key)
{
    for (const value_t *o : items_of(schema, "options"))
        if (text_of(o, "key") == key)
            return o;
    return nullptr;
}

long schema_int(const value_t *option, const char *key, long otherwise)
{
    const value_t *v = value_map_get(option, key);
    return v && v->kind == VK_INT ? (long)v->i : otherwise;
}

// Why value is not one the option takes; "" when it is.
std::string option_value_fault(const value_t *option, const std::string &key,
                               const std::string &value)
{
    std::vector<std::string> choices = texts_of(option, "choices", "value");
    std::string type = text_of(option, "type");
    if (!choices.empty() && !listed(choices, value))
        return "option " + key + "=" + value + " is not one of " + joined(choices);
    if (type == "int") {
        long v = 0;
        char *end = nullptr;
        errno = 0;
        v = std::strtol(value.c_str(), &end, 10);
        long lo = schema_int(option, "int_min", LONG_MIN),
             hi = schema_int(option, "int_max", LONG_MAX);
        if (value.empty() || *end || errno || v < lo || v > hi)
            return "option " + key + "=" + value + " is not a whole number from " +
                   std::to_string(lo) + " to " + std::to_string(hi);
    }
    if (type == "bool") {
        static const char *const words[] = {"0", "1", "true", "false", "on", "off", "yes", "no"};
        bool known = false;
        for (const char *w : words)
            known = known || value == w;
        if (!known)
            return "option " + key + "=" + value + " is not true or false";
    }
    if (key == "system_disk" && !value.empty() && !exists(absolute(value), false))
        return "no such file for option system_disk: " + absolute(value);
    return "";
}

// The first argument the core would refuse, as one line; "" when it takes
// them all. Every list comes from the core's options schema.
std::string argument_fault(const engine_plugin_t *t, const value_t *schema, const args_t &a,
                           const std::string &rom)
{
    if (text_of(schema, "core_id") != a.core)
        return "unknown core " + a.core + " (see --help)";
    if (!a.model.empty()) {
        std::vector<std::string> models =
            texts_of(schema_option(schema, "model"), "choices", "value");
        if (!listed(models, a.model))
            return "unknown model " + a.model + " for " + a.core + " (it has " + joined(models) +
                   "; see --list-models)";
    }
    std::vector<std::string> keys = texts_of(schema, "options", "key");
    for (const auto &o : a.options) {
        const value_t *option = schema_option(schema, o.first);
        if (!option)
            return "unknown option " + o.first + " for " + a.core + " (it has " + joined(keys) +
                   ")";
        std::string fault = option_value_fault(option, o.first, o.second);
        if (!fault.empty())
            return fault;
    }
    std::vector<std::string> bays = texts_of(schema, "media_bays", "bay_id");
    std::set<std::string> named;
    for (const auto &m : a.media) {
        if (!listed(bays, m.first))
            return "unknown bay " + m.first + " for " + a.core + " (it has " + joined(bays) + ")";
        // A bay holds one medium: a second one would silently replace the first.
        if (!named.insert(m.first).second)
            return "--media " + m.first + " given twice; a bay holds one medium (" +
                   (m.first == "fdd0" ? "fdd1 takes a second floppy" : "give each its own bay") +
                   ")";
        if (!exists(m.second, false))
            return "no such file for " + m.first + ": " + m.second;
    }
    if (a.rom_dir_given && !is_dir(a.rom_dir))
        return "no ROM folder " + absolute(a.rom_dir) + " (--rom-dir)";
    for (const std::string *out : {&a.png, &a.wav}) {
        std::string why = out->empty() ? "" : write_fault(*out, out == &a.png);
        if (!why.empty())
            return "cannot write " + *out + " (" + (out == &a.png ? "--screenshot" : "--wav") +
                   "): " + why;
    }
    for (const exec_t &e : a.execs)
        if (e.script && !exists(e.text, true))
            return "no script file " + e.text;
    if (rom.empty())
        return "";
    json_doc_t facts(autodetect(t, rom));
    return rom_fault(rom, a.core, facts.get());
}

// What the ROM folder holds for the core.
struct folder_scan_t {
    bool any_rom = false;                // a file the core could boot
    std::set<std::string> models;        // every model those files boot
    std::set<std::string> first_models;  // the model each boots with --model auto
    std::vector<std::string> unusable;   // why each other file is no such ROM
};

// Scans the ROM folder; a file under one of the core's ROM names that is no
// ROM is a fault.
std::string folder_fault(const engine_plugin_t *t, const value_t *schema, const args_t &a,
                         folder_scan_t *scan)
{
    std::string dir = absolute(a.rom_dir);
    std::vector<std::string> names = texts_of(schema, "system_files", "filename");
    DIR *d = opendir(dir.c_str());
    if (!d)
        return "";
    std::vector<std::string> files;
    while (dirent *entry = readdir(d))
        if (entry->d_name[0] != '.')
            files.push_back(entry->d_name);
    closedir(d);
    std::string fault;
    for (const std::string &name : files) {
        std::string path = dir + "/" + name;
        if (!exists(path, true))
            continue;
        json_doc_t facts(autodetect(t, path));
        bool rom = text_of(facts.get(), "media_kind") == "rom";
        if (!rom && listed(names, name) && fault.empty())
            fault = path + " is not a ROM the engine recognises (move it out of the ROM folder, "
                           "or replace it with a ROM dump)";
        std::string why = rom_fault(path, a.core, facts.get());
        std::vector<std::string> models = texts_of(facts.get(), "rom_models", nullptr);
        if (why.empty()) {
            scan->any_rom = true;
            scan->models.insert(models.begin(), models.end());
            if (!models.empty())
                scan->first_models.insert(models[0]);
        } else {
            scan->unusable.push_back(why);  // said when no ROM can be found
        }
    }
    return fault;
}

// The names of the known ROMs that boot model, from the engine's catalogue.
std::vector<std::string> roms_for_model(const std::string &model)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < rom_known_count(); i++) {
        const rom_known_t *row = rom_known_at(i);
        for (const char *const *m = row->models; m && *m; m++)
            if (model == *m) {
                out.push_back(std::string(row->name) + " [" + row->id + "]");
                break;
            }
    }
    return out;
}

typedef const char *(*schema_fn)(const char *core_id);

// The core that offers model; "" when none does.
std::string core_of_model(schema_fn schema, const std::string &model)
{
    for (const char *core : kCores) {
        json_doc_t doc(schema(core) ? schema(core) : "");
        std::vector<std::string> models =
            texts_of(schema_option(doc.get(), "model"), "choices", "value");
        if (model != "auto" && listed(models, model))
            return core;
    }
    return "";
}

void list_models(schema_fn schema)
{
    std::printf("%-16s %-10s %-48s %-24s %s\n", "MODEL", "CORE", "NAME", "MEDIA BAYS",
                "ROM IT NEEDS");
    for (const char *core : kCores) {
        json_doc_t doc(schema(core) ? schema(core) : "");
        for (const value_t *c : items_of(schema_option(doc.get(), "model"), "choices")) {
            std::string id = text_of(c, "value");
            if (id == "auto")
                continue;
            const machine_model_t *m = machine_model_find(id.c_str());
            std::vector<std::string> roms = roms_for_model(id), bays;
            for (const std::string &bay : texts_of(doc.get(), "media_bays", "bay_id"))
                if (core_model_bay_fault(m, bay.c_str()).empty())
                    bays.push_back(bay);
            std::printf("%-16s %-10s %-48s %-24s %s\n", id.c_str(), core,
                        m && m->name ? m->name : text_of(c, "label").c_str(),
                        bays.empty() ? "(none)" : joined(bays).c_str(),
                        roms.empty() ? "(none known)" : joined(roms).c_str());
        }
    }
}

// The model to run the demonstration ROM on, when it is there and fits what
// was asked; "" otherwise.
std::string demo_model(const engine_plugin_t *t, const args_t &a, const std::string &demo)
{
    json_doc_t facts(autodetect(t, demo));
    if (!rom_fault(demo, a.core, facts.get()).empty())
        return "";
    std::vector<std::string> models = texts_of(facts.get(), "rom_models", nullptr);
    if (a.model.empty() || a.model == "auto")
        return models.empty() ? "" : models[0];
    return listed(models, a.model) ? a.model : "";
}

// The models the machine can start as: the one named; else the one the
// named ROM boots first (as --model auto picks it); else those the folder's
// ROMs boot first; else, with none there, the demonstration ROM's.
std::vector<const machine_model_t *> candidate_models(const engine_plugin_t *t, const args_t &a,
                                                      const std::string &rom,
                                                      const folder_scan_t &folder)
{
    std::vector<std::string> ids;
    if (!a.model.empty() && a.model != "auto") {
        ids.push_back(a.model);
    } else if (!rom.empty()) {
        json_doc_t facts(autodetect(t, rom));
        ids = texts_of(facts.get(), "rom_models", nullptr);
        ids.resize(ids.empty() ? 0 : 1);
    } else if (folder.any_rom) {
        ids.assign(folder.first_models.begin(), folder.first_models.end());
    } else {
        std::string demo = demo_model(t, a, beside_program(kDemoRom, TQ_BIN_TO_DATA));
        if (!demo.empty())
            ids.push_back(demo);
    }
    std::vector<const machine_model_t *> out;
    for (const std::string &id : ids)
        if (const machine_model_t *m = machine_model_find(id.c_str()))
            out.push_back(m);
    return out;
}

// The first fault of fault_of on every candidate model; "" when one of them
// (or none known) has no fault, so the start decides.
template <typename F>
std::string every_model_fault(const std::vector<const machine_model_t *> &models, F fault_of)
{
    std::string first;
    for (const machine_model_t *m : models) {
        std::string fault = fault_of(m);
        if (fault.empty())
            return "";
        if (first.empty())
            first = fault;
    }
    return first;
}

// RAM sizes as the ram_size option's choices write them ("1m", "2.5m").
std::string ram_sizes(const value_t *schema, const machine_model_t *m)
{
    std::vector<std::string> sizes;
    for (const std::string &choice :
         texts_of(schema_option(schema, "ram_size"), "choices", "value"))
        for (const uint32_t *kb = m->ram_choices; kb && *kb; kb++)
            if (core_ram_option_kb(choice.c_str()) == *kb)
                sizes.push_back(choice);
    return joined(sizes);
}

// What the model that will run would refuse or quietly change, known before
// the start from the model table: a bay it lacks, a RAM size it does not
// offer, a display size or depth it cannot show, a medium the system disk
// would push into a bay it lacks.
std::string model_fault(const value_t *schema, const args_t &a,
                        const std::vector<const machine_model_t *> &models)
{
    for (const auto &m : a.media) {
        std::string fault = every_model_fault(models, [&](const machine_model_t *model) {
            return core_model_bay_fault(model, m.first.c_str());
        });
        if (!fault.empty())
            return "--media " + m.first + "=" + m.second + ": " + fault;
    }
    for (const auto &o : a.options) {
        uint32_t kb = o.first == "ram_size" ? core_ram_option_kb(o.second.c_str()) : 0;
        if (!kb)
            continue;
        std::string fault = every_model_fault(models, [&](const machine_model_t *model) {
            if (!model->ram_choices || !model->ram_choices[0])
                return std::string();  // no list: the model's own size, as ever
            for (const uint32_t *c = model->ram_choices; c && *c; c++)
                if (*c == kb)
                    return std::string();
            return "model " + std::string(model->id) + " takes " + ram_sizes(schema, model);
        });
        if (!fault.empty())
            return "option ram_size=" + o.second + ": " + fault;
    }
    // A display size or depth the model cannot show, with the card the
    // options name (the 68k core's is a NuBus card, the PowerPC core's a
    // PCI card).
    std::string card = "auto";
    machine_request_t display;
    for (const auto &o : a.options) {
        if (o.first == "video_card")
            card = o.second;
        if (o.first == "display_mode")
            display.display_mode = o.second;
        if (o.first == "color_depth")
            display.color_depth = o.second;
    }
    (a.core == "tq_macppc" ? display.pci_card : display.video_card) = card.c_str();
    std::string unshown = every_model_fault(
        models, [&](const machine_model_t *model) { return core_display_fault(model, &display); });
    if (!unshown.empty())
        return "option " + unshown;
    for (const auto &o : a.options) {
        if (o.first != "system_disk" || o.second.empty())
            continue;
        std::string disk = absolute(o.second), bay = core_bay_for_file(disk.c_str());
        std::string companion = bay == "fdd0" ? "fdd1" : bay == "hdd0" ? "hdd1" : "";
        for (const auto &m : a.media) {
            if (m.first != bay || companion.empty() || m.second == disk)
                continue;
            // The system disk takes the bay; the medium named for it moves on.
            std::string fault = every_model_fault(models, [&](const machine_model_t *model) {
                return core_model_bay_fault(model, companion.c_str());
            });
            bool taken = false;
            for (const auto &other : a.media)
                taken = taken || other.first == companion;
            if (taken || !fault.empty())
                return "--option system_disk=" + o.second + " takes " + bay +
                       ", which moves --media " + m.first + "=" + m.second + " to " + companion +
                       ", but " + (taken ? companion + " holds a medium already" : fault) +
                       "; name one of them only";
        }
    }
    return "";
}

// After a failed start: which ROM files the core looks for and where.
void explain_roms(const value_t *schema, const args_t &a)
{
    std::fprintf(stderr,
                 "tovalune-headless: no usable ROM for %s in %s\n"
                 "  Put one of these ROM files there (any name works for a ROM the engine\n"
                 "  recognises by its checksum), or name a folder with --rom-dir:\n",
                 a.core.c_str(), absolute(a.rom_dir).c_str());
    for (const value_t *file : items_of(schema, "system_files"))
        std::fprintf(stderr, "    %-16s %s\n", text_of(file, "filename").c_str(),
                     text_of(file, "display_name").c_str());
    std::fprintf(stderr, "  (--list-models names the ROM each model needs.)\n");
}

// Writes the last frame as a PNG; "" or why not.
std::string save_screenshot(const engine_plugin_t *t, plugin_ctx_t *ctx, const char *path)
{
    int width = 0, height = 0;
    int bytes = t->screenshot(ctx, nullptr, 0, &width, &height);
    std::vector<uint8_t> pixels(bytes > 0 ? (size_t)bytes : 0);
    if (bytes <= 0 || width <= 0 || height <= 0 ||
        t->screenshot(ctx, pixels.data(), pixels.size(), &width, &height) != bytes)
        return "the machine shows no picture";
    errno = 0;
    std::string why;
    if (png_write_rgba(path, pixels.data(), (uint32_t)width, (uint32_t)height, &why))
        return "";
    return !why.empty() ? why : errno ? std::strerror(errno) : "the PNG could not be made";
}

std::string status_document(const engine_plugin_t *t, plugin_ctx_t *ctx)
{
    int length = t->status_json(ctx, nullptr, 0);
    if (length < 0)
        return "";
    std::string doc((size_t)length + 1, '\0');
    (void)t->status_json(ctx, &doc[0], doc.size());
    doc.resize((size_t)length);
    return doc;
}

double now_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// The state of a run: its frames, its sound and its progress line.
struct run_t {
    const engine_t *e = nullptr;
    const args_t *a = nullptr;
    wav_writer_t *wav = nullptr;  // the --wav file, while it is written
    std::vector<int16_t> chunk;
    uint64_t first = 0, done = 0;
    double started = 0, last_line = 0;
    bool tty = false, progress = false;
    size_t next_exec = 0;
};

void progress_line(run_t *r, bool final)
{
    double wall = now_seconds() - r->started;
    double emulated = (double)r->done / 60.15;
    char speed[32] = "";
    if (wall > 0.001)
        std::snprintf(speed, sizeof speed, ", %.2fx real time", emulated / wall);
    char frames[48];
    if (r->a->shell)
        std::snprintf(frames, sizeof frames, "frame %llu", (unsigned long long)r->done);
    else
        std::snprintf(frames, sizeof frames, "frame %llu of %ld", (unsigned long long)r->done,
                      r->a->frames);
    std::fprintf(stderr, "%s%s (%.1f s emulated%s)%s", r->tty ? "\r" : "", frames, emulated, speed,
                 r->tty && !final ? "\x1b[K" : "\n");
    r->last_line = now_seconds();
}

// Takes the sound of the frames that ran since the last call.
void collect_frames(run_t *r)
{
    plugin_status_t st = {};
    r->e->t->status(r->e->ctx, &st);
    uint64_t now = st.frame_count - r->first;
    for (uint64_t f = r->done; f < now; f++) {
        // The host's share of sound for one frame, without drift.
        size_t want = (size_t)((f + 1) * kAudioRate * 100 / 6015 - f * kAudioRate * 100 / 6015);
        if (r->wav && want) {
            r->chunk.resize(want * 2);
            (void)r->e->t->audio(r->e->ctx, r->chunk.data(), 0, (int32_t)want);
            // A failure is kept by the writer, and said when it is closed.
            (void)wav_writer_write(r->wav, r->chunk.data(), r->chunk.size());
        }
    }
    r->done = now;
    // A terminal gets the line updated in place; a log one line a second.
    if (r->progress && now_seconds() - r->last_line >= (r->tty ? 0.2 : 1.0))
        progress_line(r, false);
}

// Runs one shell line; false when it failed, with the engine's reason in
// *why when it gave one.
bool run_shell_line(const engine_t &e, const std::string &line, bool *quit, std::string *why)
{
    tree_answer_t a = engine_run(e, "shell.run", json_string(line));
    flush_output(stdout);
    *quit = *quit || a.quit;
    *why = a.reason;
    return a.ok;
}

// Runs a script file: a Lua script as one chunk, any other file line by line
// (a line that opens a block reads on until the block is complete; a line
// that starts with "#" outside a block is a comment).
// "" on success, else which line failed, with the engine's reason in *why
// when it gave one.
std::string run_script(const engine_t &e, const std::string &path, bool *quit, std::string *why)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".lua") == 0) {
        // The file named on the command line is taken from the working
        // directory, as the file of shell lines is, wherever a line before
        // it moved the shell (files.cd).
        std::string file = path;
        char cwd[PATH_MAX];
        if (file[0] != '/' && getcwd(cwd, sizeof cwd))
            file = std::string(cwd) + "/" + file;
        tree_answer_t a = engine_run(e, "shell.script_run", json_string(file));
        flush_output(stdout);
        *quit = *quit || a.quit;
        *why = a.reason;
        return a.ok ? "" : path + ": " + a.error;
    }
    std::ifstream in(path);
    if (!in)
        return "cannot read " + path;
    std::string chunk, line;
    int number = 0, first = 0;
    while (!*quit && !g_stop_signal && std::getline(in, line)) {
        number++;
        if (chunk.empty()) {
            // Blank lines, and "#" comment lines between the shell lines (the
            // first may be a "#!" line that makes the file a program).
            size_t text = line.find_first_not_of(" \t\r");
            if (text == std::string::npos || line[text] == '#')
                continue;
            first = number;
        }
        chunk += chunk.empty() ? line : "\n" + line;
        if (tree_call(e, "shell.needs_continuation", {json_string(chunk)}).value == "true")
            continue;
        if (!run_shell_line(e, chunk, quit, why))
            return path + ":" + std::to_string(first) + ": " + chunk;
        chunk.clear();
    }
    if (!chunk.empty())
        return path + ":" + std::to_string(first) + ": unfinished: " + chunk;
    return "";
}

// Runs the lines and scripts due before frame; "" or the failure, with the
// engine's reason in *why.
std::string run_due(run_t *r, long frame, bool *quit, std::string *why)
{
    const std::vector<exec_t> &execs = r->a->execs;
    while (r->next_exec < execs.size() && execs[r->next_exec].frame <= frame && !*quit &&
           !g_stop_signal) {
        const exec_t &x = execs[r->next_exec++];
        if (x.script) {
            std::string fault = run_script(*r->e, x.text, quit, why);
            if (!fault.empty())
                return "script failed at " + fault;
        } else if (!run_shell_line(*r->e, x.text, quit, why)) {
            return "--exec line failed: " + x.text;
        }
    }
    return "";
}

// The interactive shell's frames: sound, and the lines due at the frame.
void on_shell_frame(void *user)
{
    run_t *r = (run_t *)user;
    collect_frames(r);
    bool quit = false;
    std::string why;
    std::string failed = run_due(r, (long)r->done, &quit, &why);
    if (!failed.empty())
        std::fprintf(stderr, "tovalune-headless: %s\n", failed.c_str());
}

void on_signal(int signo)
{
    if (signo == SIGINT && g_interrupt >= 0)
        g_interrupt = 1;  // the shell's: stop the guest, keep the program
    else
        g_stop_signal = signo;
    // Either way the line or script running now ends.
    engine_run_interrupt();
}

// SIGHUP (the terminal closed, the connection dropped), SIGINT and SIGTERM
// end the run from the first moment on; the shell takes SIGINT over once the
// machine runs.
void catch_signals(void)
{
    g_interrupt = -1;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGHUP, SIGINT, SIGTERM})
        sigaction(signo, &sa, nullptr);
}

// Why the running ROM is probably a damaged dump (its checksum does not
// verify); "" when it is intact. The machine runs it all the same.
std::string damaged_rom(const engine_t &e)
{
    if (tree_call(e, "machine.rom.intact").value != "false")
        return "";
    tree_answer_t path = tree_call(e, "machine.rom.path");
    json_doc_t facts(tree_call(e, "machine.rom.identify", {path.value}).value);
    std::string reason = text_of(facts.get(), "reason");
    json_doc_t file(path.value);
    return "the ROM " + (file.ok && file.root.kind == VK_STRING ? std::string(file.root.s) : "") +
           " is probably a damaged dump: " + (reason.empty() ? "it does not verify" : reason);
}

// The plug-in's status members that belong to other front ends (a web
// build's compiler, a launcher's modes) and say nothing of this program's run.
constexpr const char *kForeignStatus[] = {"wasm_jit_ready", "launch_mode", "desktop_mode_ready"};

// doc, a flat JSON object, without its member key (a string or a scalar).
void drop_member(std::string *doc, const char *key)
{
    std::string head = json_string(key) + ":";
    size_t at = doc->find(head);
    if (at == std::string::npos || at == 0)
        return;
    size_t end = at + head.size();
    if (end < doc->size() && (*doc)[end] == '"') {
        for (end++; end < doc->size() && (*doc)[end] != '"'; end++)
            end += (*doc)[end] == '\\';
        end++;
    }
    while (end < doc->size() && (*doc)[end] != ',' && (*doc)[end] != '}')
        end++;
    size_t from = (*doc)[at - 1] == ',' ? at - 1 : at;
    if (from == at && end < doc->size() && (*doc)[end] == ',')
        end++;
    doc->erase(from, end - from);
}

// The text of a JSON string; "" for any other value.
std::string string_value(const std::string &json)
{
    json_doc_t doc(json);
    return doc.ok && doc.root.kind == VK_STRING ? doc.root.s : "";
}

// The media the machine holds, bay by bay in the plug-in's media-state form:
// a restored checkpoint brings its own media, whatever the bays were given
// at the start. A bay whose drive the machine does not show is as the
// plug-in says.
std::string machine_media(const engine_t &e)
{
    e.host->media.clear();
    (void)e.t->command(e.ctx, 1011, 0);  // answered with "emu_media_state"
    json_doc_t media(e.host->media);
    if (!media.ok)
        return "null";
    // Whether each image the machine has open takes writes, by its path.
    std::map<std::string, bool> writable;
    for (int i = 0; i < 16; i++) {
        std::string image = "files.images[" + std::to_string(i) + "].";
        tree_answer_t source = tree_call(e, image + "source");
        if (source.ok)
            writable[string_value(source.value)] = tree_call(e, image + "writable").value == "true";
    }
    // The hard disks and CD-ROM drives the machine was built with, in order.
    json_doc_t storage(tree_call(e, "machine.storage").value);
    std::vector<const value_t *> disks, cds;
    for (uint64_t i = 0; storage.ok && storage.root.kind == VK_LIST && i < storage.root.list.count;
         i++) {
        const value_t *drive = &storage.root.list.items[i];
        (text_of(drive, "type") == "cd" ? cds : disks).push_back(drive);
    }
    std::string out = "{\"bays\":[";
    for (const value_t *bay : items_of(media.get(), "bays")) {
        std::string id = text_of(bay, "bay"), kind = text_of(bay, "kind"),
                    path = text_of(bay, "path");
        const value_t *flag = value_map_get(bay, "mounted");
        bool mounted = flag && value_truthy(flag);
        flag = value_map_get(bay, "read_only");
        bool read_only = flag && value_truthy(flag);
        size_t unit = id.empty() ? 0 : (size_t)(id.back() - '0');
        bool shown = false;
        if (kind == "floppy") {
            std::string drive = "machine.floppy.drive[" + std::to_string(unit) + "]";
            shown = tree_call(e, drive + ".present").ok;
            if (shown)
                path = string_value(tree_call(e, drive + ".image.source").value);
        } else {
            const std::vector<const value_t *> &drives = kind == "cdrom" ? cds : disks;
            shown = unit < drives.size();
            if (shown) {
                const value_t *present = value_map_get(drives[unit], "present");
                path = present && value_truthy(present) ? text_of(drives[unit], "source") : "";
            }
        }
        if (shown) {
            mounted = !path.empty();
            read_only = mounted && writable.count(path) && !writable[path];
        }
        if (out.back() != '[')
            out += ',';
        out += "{\"bay\":" + json_string(id) + ",\"path\":" + json_string(path) +
               ",\"mounted\":" + (mounted ? "true" : "false") +
               ",\"read_only\":" + (read_only ? "true" : "false") +
               ",\"kind\":" + json_string(kind) + "}";
    }
    return out + "]}";
}

// The status document with what ran added: the ROM (its identity, and
// whether it was the demonstration ROM), the media the machine holds, the
// folders of this program's files and what the printers printed.
std::string full_status(const engine_t &e, const args_t &a, bool demo, int status)
{
    std::string doc = status_document(e.t, e.ctx);
    if (doc.size() < 2 || doc.back() != '}')
        return doc;
    for (const char *key : kForeignStatus)
        drop_member(&doc, key);
    std::string rom = "{";
    const char *fields[][2] = {
        {"path", "machine.rom.path"}, {"name", "machine.rom.name"}, {"id", "machine.rom.id"}};
    for (const auto &f : fields) {
        tree_answer_t r = tree_call(e, f[1]);
        rom += json_string(f[0]) + ":" + (r.ok && !r.value.empty() ? r.value : "null") + ",";
    }
    rom += std::string("\"demonstration\":") + (demo ? "true" : "false");
    std::string damaged = damaged_rom(e);
    if (!damaged.empty())
        rom += ",\"warning\":" + json_string(damaged);
    rom += "}";
    std::string prints;
    for (const std::string &p : e.host->prints)
        prints += (prints.empty() ? "" : ",") + p;
    doc.pop_back();
    doc += ",\"rom\":" + rom + ",\"media\":" + machine_media(e) +
           ",\"data_dir\":" + json_string(a.data_dir) +
           ",\"print_dir\":" + json_string(a.print_dir) + ",\"prints\":[" + prints +
           "],\"exit_status\":" + std::to_string(status) + "}";
    return doc;
}

}  // namespace

// The engine's console text, which the library hands to this function (its
// one weak import) instead of writing it to standard output itself. It goes
// to standard output, all but the engine's damaged-ROM warning: this program
// says that on standard error, with the ROM's path (damaged_rom).
extern "C" __attribute__((visibility("default"))) void out_route(const char *text, size_t length)
{
    std::string_view line(text, length);
    if (line.starts_with("Warning: ROM ") && line.ends_with("the dump is probably damaged\n"))
        return;
    std::fwrite(text, 1, length, stdout);
    flush_output(stdout);
}

int main(int argc, char **argv)
{
    stdout_guard();
    catch_signals();
    // What the shell prints shows as it happens, also in a log or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    args_t a;
    report_t report;
    if (int r = parse_args(argc, argv, &a)) {
        if (r == 2)
            return EXIT_DONE;
        // Quiet, even refused arguments leave their one JSON document; the
        // words after the refused one are not read, so look for it in all.
        for (int i = 1; i < argc; i++)
            report.quiet = report.quiet || std::strcmp(argv[i], "--quiet") == 0;
        report.error = a.refusal;
        return fail(&report, EXIT_REFUSED);
    }
    report.quiet = a.quiet;
    // Standard output carries the run's lines, or quiet the status document:
    // a sound or picture written there as well would be mixed with them, or
    // quiet would go to the null device put on it below. Looked at before
    // that, as the file it is however it is named.
    for (const std::string *out : {&a.png, &a.wav})
        if (!out->empty() && names_standard_output(*out)) {
            complain(&report, "cannot write " + *out + " (" +
                                  (out == &a.png ? "--screenshot" : "--wav") +
                                  "): it is standard output, which carries the run's lines and "
                                  "status document; name a file, a FIFO or a process "
                                  "substitution instead (" +
                                  (out == &a.png ? "--screenshot" : "--wav") + " >(command))");
            return fail(&report, EXIT_REFUSED);
        }
    // Quiet, standard output carries the JSON document alone: whatever the
    // engine prints there (shell results among it) is dropped.
    if (a.quiet) {
        int fd = dup(STDOUT_FILENO);
        report.doc_out = fd >= 0 ? fdopen(fd, "w") : nullptr;
        int null_fd = open("/dev/null", O_WRONLY);
        if (!report.doc_out || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "tovalune-headless: cannot set up standard output\n");
            return EXIT_REFUSED;
        }
        close(null_fd);
    }
    std::string library =
        a.library.empty() ? beside_program("libtovalune.so", TQ_BIN_TO_LIB) : a.library;
    void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        complain(&report, "cannot load " + library + ": " + dlerror());
        return fail(&report, EXIT_REFUSED);
    }
    typedef const engine_plugin_t *(*entry_fn)(void);
    entry_fn entry = (entry_fn)dlsym(lib, "kv_android_engine_plugin_v1");
    schema_fn schema_of = (schema_fn)dlsym(lib, "kv_tovalune_options_schema_json");
    const engine_plugin_t *t = entry ? entry() : nullptr;
    if (!t || t->abi_version != 2 || !schema_of) {
        complain(&report, library + " offers no plug-in table of version 2");
        return fail(&report, EXIT_REFUSED);
    }
    if (a.version) {
        std::printf("tovalune-headless %s (commit %s)\nengine %s\n", TQ_VERSION, TQ_COMMIT,
                    t->version ? t->version : "?");
        return EXIT_DONE;
    }
    if (a.list_models) {
        list_models(schema_of);
        return EXIT_DONE;
    }
    // A model alone selects its core.
    if (!a.core_given && !a.model.empty() && a.model != "auto") {
        std::string core = core_of_model(schema_of, a.model);
        if (!core.empty())
            a.core = core;
    }

    host_t host;
    host.quiet = a.quiet;
    plugin_host_callbacks_t callbacks = {&host, on_message, on_event, {}};
    // A named ROM is that file and no other: the core gets its full path.
    std::string rom = absolute(a.rom);
    std::vector<std::pair<std::string, std::string>> options = a.options;
    for (auto &o : options)
        if (o.first == "system_disk" && !o.second.empty())
            o.second = absolute(o.second);
    if (!a.model.empty())
        options.push_back({"model", a.model});
    if (!rom.empty())
        options.push_back({"rom_file", rom});
    std::string config = "{\"core_id\":";
    json_text(&config, a.core);
    config += ",\"system_dir\":";
    json_text(&config, absolute(a.rom_dir));
    auto object_of = [](const std::vector<std::pair<std::string, std::string>> &members) {
        std::string out = "{";
        for (const auto &m : members) {
            if (out.size() > 1)
                out += ',';
            out += json_string(m.first);
            out += ':';
            out += json_string(m.second);
        }
        return out + "}";
    };
    for (auto &m : a.media)
        m.second = absolute(m.second);
    config += ",\"options\":" + object_of(options) + ",\"media\":" + object_of(a.media) + "}";
    plugin_create_desc_t desc = {};
    desc.config_json = config.c_str();
    desc.output_rate = kAudioRate;
    plugin_ctx_t *ctx = t->create(&desc, &callbacks);
    if (!ctx) {
        complain(&report, "the library could not create core " + a.core);
        return fail(&report, EXIT_REFUSED);
    }
    engine_t e = {t, ctx, &host};
    (void)t->command(ctx, 1012, 0);  // the core answers with "emu_options_schema"
    json_doc_t schema(host.schema);
    const value_t *schema_root = schema.get();
    std::string fault = argument_fault(t, schema_root, a, rom);
    folder_scan_t folder;
    if (fault.empty() && rom.empty())
        fault = folder_fault(t, schema_root, a, &folder);
    // What the folder holds that is no ROM the core boots, for the line that
    // says no usable ROM was found.
    std::string unusable_text;
    for (const std::string &u : folder.unusable)
        unusable_text += "; " + u;
    // A model the user named needs its ROM in the folder; only an empty
    // folder leaves the demonstration ROM to stand in.
    if (fault.empty() && rom.empty() && !a.model.empty() && a.model != "auto" && folder.any_rom &&
        !folder.models.count(a.model)) {
        std::vector<std::string> roms = roms_for_model(a.model);
        fault = "no ROM for model " + a.model + " in " + absolute(a.rom_dir) + " (it needs " +
                (roms.empty() ? std::string("a ROM the engine knows") : joined(roms)) +
                "; --model auto boots the ROM that is there)";
    }
    if (fault.empty())
        fault = model_fault(schema_root, a, candidate_models(t, a, rom, folder));
    if (fault.empty())
        fault = prepare_folders(&a);
    // What the host writes itself (--screenshot) through its own copy of
    // the engine keeps the ledger of its temporaries where the engine keeps
    // its own, so that a run stopped while writing it leaves nothing that
    // the next write or listing cannot take away.
    platform_file_area_set(a.data_dir.empty() ? nullptr : a.data_dir.c_str());
    platform_file_area_hint_set(a.data_hint.c_str());
    // Nor is a --screenshot whose data folder cannot keep the record of its
    // temporary left to fail once every frame has run: it is refused now,
    // as every other one that cannot be written is, in the data folder's
    // words.
    if (fault.empty() && !a.png.empty()) {
        int refused = 0;
        std::string why;
        temp_ledger_close(temp_ledger_open(&refused, &why));
        if (refused < 0)
            fault = "cannot write " + a.png + " (--screenshot): " + why;
    }
    // The engine's "/opfs", its checkpoint root and recorder folder are in
    // the data folder, printers print into the print folder, and the
    // guest's disk writes are kept in the storage cache folder, the user's
    // own unless TQ_STORAGE_CACHE names one. What the engine cannot keep
    // there for want of the folder fails with the reason and the option that
    // names another. Without a home folder the engine's own names stand
    // ("/opfs/prints" for the prints), and what would be kept there fails.
    std::string cache = user_folder("XDG_CACHE_HOME", ".cache");
    // Nor does the engine write a file a line names where the run's own
    // lines and status document go.
    if (fault.empty())
        (void)t->string_command(ctx, "emu.standard_output", standard_output_identity().c_str());
    if (fault.empty() &&
        (t->string_command(ctx, "emu.file_area_hint", a.data_hint.c_str()) != 0 ||
         (a.data_dir.empty() ? t->string_command(ctx, "emu.file_area_fault", kNoHome)
                             : t->string_command(ctx, "emu.file_area", a.data_dir.c_str())) != 0 ||
         t->string_command(ctx, "emu.print_dir",
                           a.print_dir.empty() ? "/opfs/prints" : a.print_dir.c_str()) != 0 ||
         (cache.empty() ? t->string_command(ctx, "emu.storage_cache_fault", kNoHome)
                        : t->string_command(ctx, "emu.storage_cache", cache.c_str())) != 0))
        fault = library + " cannot keep its files in " + a.data_dir + " and " + a.print_dir;
    if (!fault.empty()) {
        complain(&report, fault);
        t->destroy(ctx);
        return fail(&report, EXIT_REFUSED);
    }

    // The core's complaint about a missing ROM is held back until it is
    // known whether the demonstration ROM takes its place.
    host.holding = true;
    int started = t->start(ctx);
    bool demo = false;
    if (started != 0 && a.rom.empty() &&
        std::strncmp(t->last_error(ctx), kNoRomError, std::strlen(kNoRomError)) == 0) {
        std::string demo_path = beside_program(kDemoRom, TQ_BIN_TO_DATA);
        std::string model = demo_model(t, a, demo_path);
        if (!model.empty()) {
            host.held.clear();
            if (!a.quiet)
                std::fprintf(stderr,
                             "tovalune-headless: no usable ROM for %s in %s%s, so running the "
                             "project's demonstration ROM %s on model %s\n",
                             a.core.c_str(), absolute(a.rom_dir).c_str(), unusable_text.c_str(),
                             demo_path.c_str(), model.c_str());
            (void)t->string_command(ctx, "emu.option.rom_file", demo_path.c_str());
            (void)t->string_command(ctx, "emu.option.model", model.c_str());
            started = t->start(ctx);
            demo = started == 0;
        }
    }
    host.holding = false;
    // The core's own words for a missing ROM name another front end's
    // settings; this program says it in its own below.
    for (const std::string &line : host.held)
        if (line.find(kNoRomError) == std::string::npos)
            std::fputs(line.c_str(), stderr);

    if (started != 0) {
        std::string why = t->last_error(ctx);
        if (why.rfind(kNoRomError, 0) == 0)
            why = "no usable ROM (--rom-dir " + absolute(a.rom_dir) + ", --model " +
                  (a.model.empty() ? "auto" : a.model) + ")" + unusable_text;
        complain(&report, "the machine did not start: " + why);
        if (std::strstr(t->last_error(ctx), "ROM"))
            explain_roms(schema_root, a);
        t->destroy(ctx);
        return fail(&report, EXIT_NO_START);
    }
    if (!host.refused.empty()) {
        for (const std::string &text : host.refused)
            complain(&report, text);
        t->destroy(ctx);
        return fail(&report, EXIT_NO_START);
    }

    if (!a.quiet) {
        std::string damaged = damaged_rom(e);
        if (!damaged.empty())
            std::fprintf(stderr, "tovalune-headless: warning: %s\n", damaged.c_str());
    }

    int status = EXIT_DONE;
    run_t run;
    run.e = &e;
    run.a = &a;
    run.tty = isatty(STDERR_FILENO);
    run.progress = !a.quiet && !a.shell;
    run.started = run.last_line = now_seconds();
    plugin_status_t st = {};
    t->status(ctx, &st);
    run.first = st.frame_count;
    // The run's sound: new content of the user's own, 0666 under the umask.
    char refused[512] = "";
    if (!a.wav.empty() &&
        !(run.wav = wav_writer_open(a.wav.c_str(), kAudioRate, 2, HOSTFS_OWN_CONTENT, refused,
                                    sizeof refused))) {
        complain(&report,
                 "cannot write " + a.wav + ": " + (*refused ? refused : std::strerror(errno)));
        status = EXIT_OUTPUT;
    }
    // From here on SIGINT interrupts the shell's line and keeps the program;
    // before, as in any run, it ends the run.
    if (a.shell)
        g_interrupt = 0;
    if (!a.recorder.empty()) {
        tree_answer_t r = tree_call(e, "shell.run",
                                    {json_string(std::string("recorder.threaded = ") +
                                                 (a.recorder == "inline" ? "false" : "true"))});
        if (!r.ok) {
            complain(&report, "--recorder " + a.recorder +
                                  ": the recorder has no threaded setting in this build");
            status = EXIT_LINE;
        }
    }
    std::stable_sort(a.execs.begin(), a.execs.end(),
                     [](const exec_t &x, const exec_t &y) { return x.frame < y.frame; });
    bool quit = false;
    int idle = 0;
    while (status == EXIT_DONE && !g_stop_signal) {
        std::string why;
        std::string failed = run_due(&run, (long)run.done, &quit, &why);
        if (g_stop_signal)
            break;  // a line the signal interrupted is not a failed line
        if (!failed.empty()) {
            complain(&report, failed, why);
            status = EXIT_LINE;
            break;
        }
        if (quit || a.shell || run.done >= (uint64_t)a.frames)
            break;
        uint64_t before = run.done;
        (void)t->run_frame(ctx, kFrameSeconds);
        collect_frames(&run);
        idle = run.done == before ? idle + 1 : 0;
        if (idle > 8) {
            complain(&report, "the machine stopped running frames");
            status = EXIT_OUTPUT;
        }
    }
    if (a.shell && status == EXIT_DONE && !quit && !g_stop_signal &&
        !terminal_run(e, on_shell_frame, &run)) {
        complain(&report, "cannot read the terminal");
        status = EXIT_OUTPUT;
    }
    if (run.progress)
        progress_line(&run, true);
    if (g_stop_signal && status == EXIT_DONE)
        status = EXIT_SIGNAL + g_stop_signal;
    std::string unsaved = a.png.empty() ? "" : save_screenshot(t, ctx, a.png.c_str());
    if (!unsaved.empty()) {
        complain(&report, "cannot write " + a.png + ": " + unsaved);
        status = status == EXIT_DONE ? EXIT_OUTPUT : status;
    }
    if (run.wav && wav_writer_close(run.wav) != 0) {
        complain(&report, "cannot write " + a.wav + ": " + std::strerror(errno));
        status = status == EXIT_DONE ? EXIT_OUTPUT : status;
    }
    // A page the printers still hold is printed all the same, before the
    // status document lists what was printed.
    (void)t->string_command(ctx, "emu.print.finish", "");
    if (!host.print_failure.empty()) {
        if (report.error.empty())
            report.error = host.print_failure;
        if (status == EXIT_DONE)
            status = EXIT_OUTPUT;
    }
    std::string doc = full_status(e, a, demo, status);
    if (!report.error.empty() && doc.size() > 1) {
        doc.pop_back();
        doc += ",\"error\":" + json_string(report.error) + "}";
    }
    flush_output(stdout);
    std::fprintf(report.doc_out, "%s\n", doc.c_str());
    flush_output(report.doc_out);
    t->destroy(ctx);
    // The library stays loaded: the engine's process-wide objects live until
    // exit, as they do in the host application.
    return status;
}
