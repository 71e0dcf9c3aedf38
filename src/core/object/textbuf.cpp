/*
 * Builds text of unknown length in one growing heap block. The string and printf forms both go
 * through textbuf_append, which gets room from textbuf_reserve, copies the bytes and renews the
 * terminator. textbuf_free and textbuf_take reset the buffer for another use; the failed flag is
 * lost with that, so it must be read first.
 */
#include "core/object/textbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Makes room for n more bytes and the terminator; false (and failed set) when
// the buffer cannot grow.
static bool textbuf_reserve(textbuf_t *tb, size_t n)
{
    // Written as a subtraction so that len + n + 1 below cannot wrap around.
    if (n > SIZE_MAX - 1 - tb->len) {
        tb->failed = 1;
        return false;
    }
    size_t need = tb->len + n + 1;
    if (need <= tb->cap)
        return true;
    // Doubles from 64 until the text fits: a need of 200 gives 256.
    size_t cap = tb->cap ? tb->cap : 64;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            cap = need;
            break;
        }
        cap *= 2;
    }
    char *grown = static_cast<char *>(std::realloc(tb->buf, cap));
    // A failed realloc leaves the old block valid, so buf stays owned and is still freed later.
    if (!grown) {
        tb->failed = 1;
        return false;
    }
    tb->buf = grown;
    tb->cap = cap;
    return true;
}

void textbuf_append(textbuf_t *tb, const void *data, size_t len)
{
    if (!tb || !data || len == 0 || tb->failed)
        return;
    if (!textbuf_reserve(tb, len))
        return;
    std::memcpy(tb->buf + tb->len, data, len);
    tb->len += len;
    tb->buf[tb->len] = '\0';
}

void textbuf_append_str(textbuf_t *tb, const char *text)
{
    if (text)
        textbuf_append(tb, text, std::strlen(text));
}

void textbuf_printf(textbuf_t *tb, const char *fmt, ...)
{
    if (!tb || tb->failed)
        return;
    if (!fmt) {
        tb->failed = 1;
        return;
    }
    // Almost every piece is short: try a stack buffer before touching the heap.
    char small[128];
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        tb->failed = 1;
    } else if (static_cast<size_t>(n) < sizeof small) {
        textbuf_append(tb, small, static_cast<size_t>(n));
    } else {
        // Reached from 128 characters on, since small also has to hold the terminator.
        char *big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
        if (!big || std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again) != n)
            tb->failed = 1;
        else
            textbuf_append(tb, big, static_cast<size_t>(n));
        std::free(big);
    }
    va_end(again);
}

void textbuf_free(textbuf_t *tb)
{
    if (!tb)
        return;
    std::free(tb->buf);
    *tb = textbuf_t{};
}

char *textbuf_take(textbuf_t *tb)
{
    if (!tb)
        return nullptr;
    char *text = tb->buf;
    *tb = textbuf_t{};
    if (!text)
        text = static_cast<char *>(std::calloc(1, 1));
    return text;
}
