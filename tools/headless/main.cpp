// The headless host: loads libtovalune.so as the host application does and
// drives one core only through the plug-in table: it creates an instance
// with a core, a model, a ROM folder and media, starts it, runs a number of
// frames, and writes the last frame as a PNG and the sound as a WAV file
// before printing the status document.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/peripherals/sound/wav.h"
#include "host/plugin/plugin.h"

namespace {

constexpr double kFrameSeconds = 0.01662510390689942;  // 1/60.15
constexpr uint32_t kAudioRate = 44100;
constexpr long kProgressEvery = 600;  // frames between progress lines

const char kUsage[] =
    "Usage: tovalune-headless [options]\n"
    "Runs an emulated Apple machine without a window through libtovalune.so.\n"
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
    "  --quiet            no progress lines or messages, only the status document\n"
    "  --help             this text\n";

struct args_t {
    std::string core = "tq_mac68k", model, rom_dir = "roms", rom, library, png, wav;
    std::vector<std::pair<std::string, std::string>> media, options;
    long frames = 600;
    bool quiet = false;
};

struct host_t {
    bool quiet = false;
    std::string schema;  // the last options schema the core sent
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
            std::fprintf(stderr, "tovalune-headless: unknown option or missing value: %s\n%s",
                         arg.c_str(), kUsage);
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
        } else if ((arg == "--media" || arg == "--option") && split_pair(v, &kv)) {
            (arg == "--media" ? a->media : a->options).push_back(kv);
        } else {
            std::fprintf(stderr, "tovalune-headless: bad option %s %s\n%s", arg.c_str(), v, kUsage);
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

std::string default_library(void)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libtovalune.so";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + "libtovalune.so";
}

void on_message(void *user, int32_t level, const char *tag, const char *text)
{
    host_t *host = (host_t *)user;
    if (!host->quiet || level >= 3)
        std::fprintf(stderr, "[%s] %s: %s\n", tag ? tag : "",
                     level >= 3   ? "error"
                     : level == 2 ? "warning"
                                  : "info",
                     text ? text : "");
}

void on_event(void *user, const char *name, const char *json)
{
    if (name && json && std::strcmp(name, "emu_options_schema") == 0)
        ((host_t *)user)->schema = json;
}

// Every text value of `"key":"..."` in a document, in order.
std::vector<std::string> text_values(const std::string &doc, const std::string &key)
{
    std::vector<std::string> out;
    std::string needle = "\"" + key + "\":\"";
    for (size_t at = doc.find(needle); at != std::string::npos; at = doc.find(needle, at)) {
        at += needle.size();
        size_t end = doc.find('"', at);
        if (end == std::string::npos)
            break;
        out.push_back(doc.substr(at, end - at));
    }
    return out;
}

// After a failed start: which ROM files the core looks for and where.
void explain_roms(const engine_plugin_t *t, plugin_ctx_t *ctx, host_t *host, const args_t &a)
{
    (void)t->command(ctx, 1012, 0);  // the core answers with "emu_options_schema"
    size_t files_at = host->schema.find("\"system_files\":[");
    size_t files_end = host->schema.find(']', files_at);
    if (files_at == std::string::npos || files_end == std::string::npos)
        return;
    std::string files = host->schema.substr(files_at, files_end - files_at);
    std::vector<std::string> names = text_values(files, "filename");
    std::vector<std::string> labels = text_values(files, "display_name");
    std::fprintf(stderr,
                 "tovalune-headless: no usable ROM for %s in %s\n"
                 "  Put one of these ROM files there (any name works for a ROM the engine\n"
                 "  recognises by its checksum), or name a folder with --rom-dir:\n",
                 a.core.c_str(), absolute(a.rom_dir).c_str());
    for (size_t i = 0; i < names.size(); i++)
        std::fprintf(stderr, "    %-16s %s\n", names[i].c_str(),
                     i < labels.size() ? labels[i].c_str() : "");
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
    std::string library = a.library.empty() ? default_library() : a.library;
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
    std::vector<std::pair<std::string, std::string>> options = a.options;
    if (!a.model.empty())
        options.push_back({"model", a.model});
    if (!a.rom.empty())
        options.push_back({"rom_file", a.rom});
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
    int status = 0;
    if (t->start(ctx) != 0) {
        std::fprintf(stderr, "tovalune-headless: the machine did not start: %s\n",
                     t->last_error(ctx));
        if (std::strstr(t->last_error(ctx), "ROM"))
            explain_roms(t, ctx, &host, a);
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
        std::printf("%s\n", status_document(t, ctx).c_str());
    }
    t->destroy(ctx);
    // The library stays loaded: the engine's process-wide objects live until
    // exit, as they do in the host application.
    return status;
}
