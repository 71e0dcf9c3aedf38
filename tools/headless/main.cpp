// The headless host: loads libtovalune.so as the host application does and
// drives one core only through the plug-in table: it creates an instance
// with a core, a model, a ROM folder and media, checks the arguments against
// what the core offers, starts it, runs a number of frames, and writes the
// last frame as a PNG and the sound as a WAV file before printing the status
// document. When no ROM was named and the folder holds none the core can
// boot, it runs the project's own demonstration ROM, which the build installs
// beside the program.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/object/json.h"
#include "core/peripherals/sound/wav.h"
#include "host/plugin/plugin.h"

namespace {

constexpr double kFrameSeconds = 0.01662510390689942;  // 1/60.15
constexpr uint32_t kAudioRate = 44100;
constexpr long kProgressEvery = 600;  // frames between progress lines
constexpr const char *kDemoRom = "tovalune-demo.rom";
// How the core's error begins when none of its folders holds a ROM it can boot.
constexpr const char *kNoRomError = "No compatible ROM found";
// How the core's warning begins when it refuses a medium at start.
constexpr const char *kMountFailure = "Failed to mount ";

const char kUsage[] =
    "Usage: tovalune-headless [options]\n"
    "Runs an emulated Apple machine without a window through libtovalune.so.\n"
    "Without a usable ROM it runs the project's demonstration ROM (tovalune-demo.rom\n"
    "beside this program) on the model it was made for.\n"
    "\n"
    "  --core ID          core: tq_mac68k (default), tq_lisa or tq_macppc\n"
    "  --model ID         machine model (default: chosen from the ROM)\n"
    "  --rom-dir DIR      folder holding the ROM files (default: ./roms)\n"
    "  --rom FILE         ROM file to use, absolute or inside the ROM folder\n"
    "  --media BAY=PATH   disk image for a bay (fdd0, fdd1, hdd0, hdd1, cd0); repeatable\n"
    "  --option KEY=VALUE core option (see the options schema); repeatable\n"
    "  --frames N         frames to run at 60.15 per emulated second (default 600)\n"
    "  --screenshot FILE  write the last frame as a PNG image\n"
    "  --wav FILE         write the sound of the run as a 16-bit stereo WAV file\n"
    "  --library PATH     the plug-in library (default: libtovalune.so beside this program)\n"
    "  --quiet            only the status document on standard output; no progress\n"
    "                     lines, and only errors on standard error\n"
    "  --help             this text\n";

struct args_t {
    std::string core = "tq_mac68k", model, rom_dir = "roms", rom, library, png, wav;
    std::vector<std::pair<std::string, std::string>> media, options;
    long frames = 600;
    bool quiet = false;
};

struct host_t {
    bool quiet = false;
    bool holding = false;              // keep the core's messages back for now
    std::vector<std::string> held;     // lines kept back
    std::vector<std::string> refused;  // media the core would not take
    std::string schema;                // the last options schema the core sent
};

// A parsed JSON document, freed with its holder.
struct json_doc_t {
    value_t root = {};
    bool ok = false;
    explicit json_doc_t(const std::string &text)
    {
        ok = json_parse(text.c_str(), &root, nullptr, 0);
    }
    ~json_doc_t()
    {
        if (ok)
            value_free(&root);
    }
    json_doc_t(const json_doc_t &) = delete;
    json_doc_t &operator=(const json_doc_t &) = delete;
};

void json_text(std::string *out, const std::string &text)
{
    out->push_back('"');
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back((char)c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            *out += esc;
        } else {
            out->push_back((char)c);
        }
    }
    out->push_back('"');
}

std::string json_object(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string out = "{";
    for (const auto &m : members) {
        if (out.size() > 1)
            out += ",";
        json_text(&out, m.first);
        out += ":";
        json_text(&out, m.second);
    }
    return out + "}";
}

// The text of map member key; "" when there is none.
std::string text_of(const value_t *map, const char *key)
{
    const value_t *v = value_map_get(map, key);
    return v && v->kind == VK_STRING ? v->s : "";
}

// The items of list member key of a map, in order.
std::vector<const value_t *> items_of(const value_t *map, const char *key)
{
    std::vector<const value_t *> out;
    const value_t *v = value_map_get(map, key);
    if (v && v->kind == VK_LIST)
        for (uint64_t i = 0; i < v->list.count; i++)
            out.push_back(&v->list.items[i]);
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

bool split_pair(const char *text, std::pair<std::string, std::string> *out)
{
    const char *eq = std::strchr(text, '=');
    if (!eq || eq == text)
        return false;
    *out = {std::string(text, (size_t)(eq - text)), eq + 1};
    return true;
}

// 0 to run, 1 on a usage error, 2 after --help.
int parse_args(int argc, char **argv, args_t *a)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 2;
        }
        if (arg == "--quiet") {
            a->quiet = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr,
                         "tovalune-headless: unknown option or missing value: %s (see --help)\n",
                         arg.c_str());
            return 1;
        }
        const char *v = argv[++i];
        std::pair<std::string, std::string> kv;
        char *end = nullptr;
        if (arg == "--core") {
            a->core = v;
        } else if (arg == "--model") {
            a->model = v;
        } else if (arg == "--rom-dir") {
            a->rom_dir = v;
        } else if (arg == "--rom") {
            a->rom = v;
        } else if (arg == "--library") {
            a->library = v;
        } else if (arg == "--screenshot") {
            a->png = v;
        } else if (arg == "--wav") {
            a->wav = v;
        } else if (arg == "--frames") {
            a->frames = std::strtol(v, &end, 10);
            if (!*v || *end || a->frames < 0 || a->frames > INT_MAX) {
                std::fprintf(stderr, "tovalune-headless: --frames needs a count, not '%s'\n", v);
                return 1;
            }
        } else if (arg == "--option" && split_pair(v, &kv) &&
                   (kv.first == "model" || kv.first == "rom_file")) {
            // The same as --model and --rom, and checked as they are.
            (kv.first == "model" ? a->model : a->rom) = kv.second;
        } else if ((arg == "--media" || arg == "--option") && split_pair(v, &kv)) {
            (arg == "--media" ? a->media : a->options).push_back(kv);
        } else {
            std::fprintf(stderr, "tovalune-headless: bad option %s %s (see --help)\n", arg.c_str(),
                         v);
            return 1;
        }
    }
    return 0;
}

std::string absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// A file in the folder this program runs from.
std::string beside_program(const char *name)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

bool exists(const std::string &path, bool regular_file)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (!regular_file || S_ISREG(st.st_mode));
}

void on_message(void *user, int32_t level, const char *tag, const char *text)
{
    host_t *host = (host_t *)user;
    if (!text)
        text = "";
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
    if (name && json && std::strcmp(name, "emu_options_schema") == 0)
        ((host_t *)user)->schema = json;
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

// The first argument the core would refuse, as one line; "" when it takes
// them all. Every list comes from the core's options schema.
std::string argument_fault(const engine_plugin_t *t, const value_t *schema, const args_t &a,
                           const std::string &rom)
{
    if (text_of(schema, "core_id") != a.core)
        return "unknown core " + a.core + " (see --help)";
    if (!a.model.empty()) {
        std::vector<std::string> models;
        for (const value_t *o : items_of(schema, "options"))
            if (text_of(o, "key") == "model")
                models = texts_of(o, "choices", "value");
        if (!listed(models, a.model))
            return "unknown model " + a.model + " for " + a.core + " (it has " + joined(models) +
                   ")";
    }
    std::vector<std::string> keys = texts_of(schema, "options", "key");
    for (const auto &o : a.options)
        if (!listed(keys, o.first))
            return "unknown option " + o.first + " for " + a.core + " (it has " + joined(keys) +
                   ")";
    std::vector<std::string> bays = texts_of(schema, "media_bays", "bay_id");
    for (const auto &m : a.media) {
        if (!listed(bays, m.first))
            return "unknown bay " + m.first + " for " + a.core + " (it has " + joined(bays) + ")";
        if (!exists(m.second, false))
            return "no such file for " + m.first + ": " + m.second;
    }
    if (rom.empty())
        return "";
    json_doc_t facts(autodetect(t, rom));
    return rom_fault(rom, a.core, facts.ok ? &facts.root : nullptr);
}

// The model to run the demonstration ROM on, when it is there and fits what
// was asked; "" otherwise.
std::string demo_model(const engine_plugin_t *t, const args_t &a, const std::string &demo)
{
    json_doc_t facts(autodetect(t, demo));
    const value_t *root = facts.ok ? &facts.root : nullptr;
    if (!rom_fault(demo, a.core, root).empty())
        return "";
    std::vector<std::string> models = texts_of(root, "rom_models", nullptr);
    if (a.model.empty() || a.model == "auto")
        return models.empty() ? "" : models[0];
    return listed(models, a.model) ? a.model : "";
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
}

// An 8-bit RGBA PNG with stored (uncompressed) deflate blocks.
bool write_png(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height)
{
    auto be32 = [](std::vector<uint8_t> &v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back((uint8_t)(x >> s));
    };
    auto chunk = [&](std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &d) {
        be32(out, (uint32_t)d.size());
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), d.begin(), d.end());
        be32(out, crc32_update(0, out.data() + start, out.size() - start));
    };
    std::vector<uint8_t> raw;
    raw.reserve((size_t)(width * 4 + 1) * height);
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);  // no filter
        const uint8_t *row = rgba + (size_t)y * width * 4;
        raw.insert(raw.end(), row, row + (size_t)width * 4);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)at, raw.begin() + (long)(at + n));
        if (last)
            break;
    }
    be32(z, adler32_update(1, raw.data(), raw.size()));
    std::vector<uint8_t> head;
    be32(head, width);
    be32(head, height);
    head.insert(head.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(out, "IHDR", head);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

bool save_screenshot(const engine_plugin_t *t, plugin_ctx_t *ctx, const char *path)
{
    int width = 0, height = 0;
    int bytes = t->screenshot(ctx, nullptr, 0, &width, &height);
    if (bytes <= 0 || width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> pixels((size_t)bytes);
    if (t->screenshot(ctx, pixels.data(), pixels.size(), &width, &height) != bytes)
        return false;
    return write_png(path, pixels.data(), (uint32_t)width, (uint32_t)height);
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

// Runs frames at the emulated rate: each call credits one frame's time, and
// the frame count of the instance says how many have run.
bool run_frames(const engine_plugin_t *t, plugin_ctx_t *ctx, const args_t &a,
                std::vector<int16_t> *sound)
{
    plugin_status_t st = {};
    t->status(ctx, &st);
    uint64_t first = st.frame_count, done = 0;
    int idle = 0;
    bool tty = isatty(STDERR_FILENO);
    bool progress = !a.quiet && a.frames > kProgressEvery;
    while (done < (uint64_t)a.frames) {
        (void)t->run_frame(ctx, kFrameSeconds);
        t->status(ctx, &st);
        uint64_t now = st.frame_count - first;
        idle = now == done ? idle + 1 : 0;
        if (idle > 8)
            return false;  // the core no longer runs frames
        for (uint64_t f = done; f < now; f++) {
            // The host's share of sound for one frame, without drift.
            size_t want = (size_t)((f + 1) * kAudioRate * 100 / 6015 - f * kAudioRate * 100 / 6015);
            if (!a.wav.empty() && want) {
                size_t at = sound->size();
                sound->resize(at + want * 2);
                (void)t->audio(ctx, sound->data() + at, 0, (int32_t)want);
            }
            if (progress && (f + 1) % kProgressEvery == 0)
                std::fprintf(stderr, "%sframe %llu of %ld (%.1f s emulated)%s", tty ? "\r" : "",
                             (unsigned long long)(f + 1), a.frames, (f + 1) / 60.15,
                             tty ? "" : "\n");
        }
        done = now;
    }
    if (progress && tty)
        std::fputc('\n', stderr);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    args_t a;
    if (int r = parse_args(argc, argv, &a))
        return r == 2 ? 0 : 1;
    // Quiet, standard output carries the status document alone: whatever
    // the engine prints there goes to standard error instead.
    FILE *doc_out = stdout;
    if (a.quiet) {
        int fd = dup(STDOUT_FILENO);
        doc_out = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!doc_out || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "tovalune-headless: cannot set up standard output\n");
            return 1;
        }
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    std::string library = a.library.empty() ? beside_program("libtovalune.so") : a.library;
    void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "tovalune-headless: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    typedef const engine_plugin_t *(*entry_fn)(void);
    entry_fn entry = (entry_fn)dlsym(lib, "kv_android_engine_plugin_v1");
    const engine_plugin_t *t = entry ? entry() : nullptr;
    if (!t || t->abi_version != 2) {
        std::fprintf(stderr, "tovalune-headless: %s offers no plug-in table of version 2\n",
                     library.c_str());
        return 1;
    }

    host_t host;
    host.quiet = a.quiet;
    plugin_host_callbacks_t callbacks = {&host, on_message, on_event, {}};
    // A named ROM is that file and no other: the core gets its full path.
    std::string rom = a.rom.empty() || a.rom[0] == '/' ? a.rom : absolute(a.rom_dir + "/" + a.rom);
    std::vector<std::pair<std::string, std::string>> options = a.options;
    if (!a.model.empty())
        options.push_back({"model", a.model});
    if (!rom.empty())
        options.push_back({"rom_file", rom});
    std::string config = "{\"core_id\":";
    json_text(&config, a.core);
    config += ",\"system_dir\":";
    json_text(&config, absolute(a.rom_dir));
    for (auto &m : a.media)
        m.second = absolute(m.second);
    config += ",\"options\":" + json_object(options) + ",\"media\":" + json_object(a.media) + "}";
    plugin_create_desc_t desc = {};
    desc.config_json = config.c_str();
    desc.output_rate = kAudioRate;
    plugin_ctx_t *ctx = t->create(&desc, &callbacks);
    if (!ctx) {
        std::fprintf(stderr, "tovalune-headless: the library could not create core %s\n",
                     a.core.c_str());
        return 1;
    }
    (void)t->command(ctx, 1012, 0);  // the core answers with "emu_options_schema"
    json_doc_t schema(host.schema);
    const value_t *schema_root = schema.ok ? &schema.root : nullptr;
    std::string fault = argument_fault(t, schema_root, a, rom);
    if (!fault.empty()) {
        std::fprintf(stderr, "tovalune-headless: %s\n", fault.c_str());
        t->destroy(ctx);
        return 1;
    }

    // The core's complaint about a missing ROM is held back until it is
    // known whether the demonstration ROM takes its place.
    host.holding = true;
    int started = t->start(ctx);
    if (started != 0 && a.rom.empty() &&
        std::strncmp(t->last_error(ctx), kNoRomError, std::strlen(kNoRomError)) == 0) {
        std::string demo = beside_program(kDemoRom);
        std::string model = demo_model(t, a, demo);
        if (!model.empty()) {
            host.held.clear();
            std::fprintf(stderr,
                         "tovalune-headless: no usable ROM for %s in %s, so running the "
                         "project's demonstration ROM %s on model %s\n",
                         a.core.c_str(), absolute(a.rom_dir).c_str(), demo.c_str(), model.c_str());
            (void)t->string_command(ctx, "emu.option.rom_file", demo.c_str());
            (void)t->string_command(ctx, "emu.option.model", model.c_str());
            started = t->start(ctx);
        }
    }
    host.holding = false;
    for (const std::string &line : host.held)
        std::fputs(line.c_str(), stderr);

    int status = 0;
    if (started != 0) {
        std::fprintf(stderr, "tovalune-headless: the machine did not start: %s\n",
                     t->last_error(ctx));
        if (std::strstr(t->last_error(ctx), "ROM"))
            explain_roms(schema_root, a);
        status = 2;
    } else if (!host.refused.empty()) {
        for (const std::string &text : host.refused)
            std::fprintf(stderr, "tovalune-headless: %s\n", text.c_str());
        status = 2;
    } else {
        std::vector<int16_t> sound;
        if (!run_frames(t, ctx, a, &sound)) {
            std::fprintf(stderr, "tovalune-headless: the machine stopped running frames\n");
            status = 1;
        }
        if (!a.png.empty() && !save_screenshot(t, ctx, a.png.c_str())) {
            std::fprintf(stderr, "tovalune-headless: cannot write %s\n", a.png.c_str());
            status = 1;
        }
        if (!a.wav.empty() &&
            wav_write(a.wav.c_str(), sound.data(), sound.size(), kAudioRate, 2) != 0) {
            std::fprintf(stderr, "tovalune-headless: cannot write %s\n", a.wav.c_str());
            status = 1;
        }
        std::fprintf(doc_out, "%s\n", status_document(t, ctx).c_str());
        std::fflush(doc_out);
    }
    t->destroy(ctx);
    // The library stays loaded: the engine's process-wide objects live until
    // exit, as they do in the host application.
    return status;
}
