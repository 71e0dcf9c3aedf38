/*
 * Provides null-tolerant string tests, printf-style formatting into exact or fixed-size texts,
 * JSON escaping, path joining and random bytes. The two suffix tests share one tail finder and
 * differ only in the comparison, and util_asprintf hands its arguments to util_vasprintf. Both
 * escape functions build the text in a temporary growing buffer, then copy it out or hand it over.
 * Apart from a call counter in the last random fallback, nothing is kept between calls.
 */
#include "core/storage/util.h"

#include "core/object/json.h"
#include "core/object/textbuf.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

bool util_str_equal(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

char *util_strdup(const char *text)
{
    return text ? strdup(text) : nullptr;
}

char *util_vasprintf(const char *fmt, va_list ap)
{
    va_list again;
    // The measuring pass uses up ap, so the copy for the writing pass must be taken before it.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    char *text = n >= 0 ? static_cast<char *>(malloc(size_t(n) + 1)) : nullptr;
    if (text)
        vsnprintf(text, size_t(n) + 1, fmt, again);
    va_end(again);
    return text;
}

char *util_asprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = util_vasprintf(fmt, ap);
    va_end(ap);
    return text;
}

namespace {

const char *suffix_start(const char *text, const char *suffix)
{
    if (!text || !suffix)
        return nullptr;
    size_t t = std::strlen(text), s = std::strlen(suffix);
    // For "boot.dsk" and ".dsk" this is text + 4. An empty suffix gives the terminating zero, so
    // every non-null text ends with "".
    return s <= t ? text + (t - s) : nullptr;
}

}  // namespace

bool util_str_ends_with(const char *text, const char *suffix)
{
    const char *tail = suffix_start(text, suffix);
    return tail && std::strcmp(tail, suffix) == 0;
}

bool util_str_ends_with_ci(const char *text, const char *suffix)
{
    const char *tail = suffix_start(text, suffix);
    return tail && strcasecmp(tail, suffix) == 0;
}

bool util_path_join(char *buffer, size_t size, const char *directory, const char *name)
{
    if (!buffer || size == 0)
        return false;
    if (!directory)
        directory = "";
    if (!name)
        name = "";
    size_t dir_len = std::strlen(directory);
    // Stopping at one character keeps "/" itself; "/a//" is cut to length 2.
    while (dir_len > 1 && directory[dir_len - 1] == '/')
        dir_len--;
    while (*name == '/')
        name++;
    // "/" (or a directory of slashes, now cut to one) and "" both give "/name".
    bool root = dir_len == 0 || (dir_len == 1 && directory[0] == '/');
    int n = root ? snprintf(buffer, size, "/%s", name)
                 : snprintf(buffer, size, "%.*s/%s", int(dir_len), directory, name);
    // snprintf returns the length it wanted, without the zero. "/hd/" and "/a" give "/hd/a", 5
    // characters, which needs a size of at least 6.
    return n >= 0 && size_t(n) < size;
}

int util_json_escape(const char *text, char *buffer, size_t size)
{
    textbuf_t tb = {};
    if (text)
        json_escape(&tb, text, std::strlen(text));
    int result = -EINVAL;
    // The strict comparison leaves room for the zero, and the INT32_MAX bound keeps the int result
    // exact. On failure the caller's buffer stays untouched.
    if (!tb.failed && buffer && tb.len < size && tb.len <= size_t(INT32_MAX)) {
        if (tb.len)
            std::memcpy(buffer, tb.buf, tb.len);
        buffer[tb.len] = '\0';
        result = int(tb.len);
    }
    textbuf_free(&tb);
    return result;
}

char *util_json_escape_dup(const char *text)
{
    textbuf_t tb = {};
    if (text)
        json_escape(&tb, text, std::strlen(text));
    // A text that could not be escaped in full is dropped, so the caller never gets part of one.
    if (tb.failed) {
        textbuf_free(&tb);
        return nullptr;
    }
    return textbuf_take(&tb);
}

char *util_error_printf(const char *fmt, ...)
{
    constexpr size_t ERROR_TEXT_SIZE = 512;
    char *text = static_cast<char *>(malloc(ERROR_TEXT_SIZE));
    if (!text)
        return nullptr;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, ERROR_TEXT_SIZE, fmt, ap);
    va_end(ap);
    return text;
}

const char *util_error_text(const char *text)
{
    return text ? text : "(no error)";
}

void util_free(void *pointer)
{
    free(pointer);
}

void util_random_bytes(void *buffer, size_t length)
{
    if (!buffer || length == 0)
        return;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < length) {
        // getentropy refuses more than 256 bytes at once, so 600 bytes are fetched as 256, 256 and
        // 88.
        size_t piece = length - done < 256 ? length - done : 256;
        if (getentropy(out + done, piece) != 0)
            break;
        done += piece;
    }
    // Each fallback carries on from done and keeps the bytes already obtained.
    if (done < length) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && done < length) {
            ssize_t n = read(fd, out + done, length - done);
            // A read broken off by a signal is repeated; end of file or another error leaves the
            // rest to the generator below.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (fd >= 0)
            close(fd);
    }
    if (done < length) {
        // The counter gives calls with the same buffer, second and process different seeds.
        static std::atomic<uint64_t> calls{0};
        uint64_t call = calls.fetch_add(1, std::memory_order_relaxed);
        uint64_t x = uint64_t(uintptr_t(buffer)) ^ uint64_t(time(nullptr)) ^
                     (uint64_t(getpid()) << 32) ^ ((call + 1) * 0x9E3779B97F4A7C15ull);
        for (; done < length; done++) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out[done] = uint8_t(x >> 24);
        }
    }
}

void util_message(char *buffer, size_t size, const char *fmt, ...)
{
    if (!buffer || size == 0)
        return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, size, fmt, args);
    va_end(args);
}
