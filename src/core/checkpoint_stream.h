// The stream record and the calls between the stream layer (checkpoint.cpp)
// and the file layer (checkpoint_file.cpp). Only those two include this.
#pragma once

#include "core/checkpoint.h"
#include "core/checkpoint_fields.h"
#include "core/object/log.h"
#include "core/storage/output_door.h"

#include <cstdarg>

struct checkpoint_t {
    FILE *file;  // NULL for in-memory streams
    int writing;
    int failed;   // sticky
    int stopped;  // failed because the job it runs in was stopped
    uint32_t file_backed;
    uint8_t *buf;  // quick buffer or owned in-memory body
    size_t cap;
    size_t end;  // write position (quick) or body size (reading)
    size_t pos;  // read position
    int owns_buf;
    char *final_path;        // file streams: the file written (or read)
    output_door_t *door;     // a writing file stream's way to its file
    uint64_t saved, looked;  // bytes of state a file stream took; at the last look
    char *iobuf;             // 1 MiB stdio buffer, allocated with the record
};

// Messages name a missing source location "(unknown)".
inline const char *ckpt_or_unknown(const char *text)
{
    return text ? text : "(unknown)";
}

// Bytes a quick stream's buffer keeps at its start for the version-3 header.
constexpr size_t CKPT_QUICK_HEADER = 44;

log_category_t *ckpt_log_category(void);
void ckpt_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Logs the message and fails the stream (a reading stream's first reason is
// kept for ckpt_read_failure).
void ckpt_failf(checkpoint_t *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A new reading stream starts without a reason.
void ckpt_read_failure_clear(void);
// Logs the tag divergence and fails the stream; false when the tags disagree.
bool ckpt_check_tag(checkpoint_t *s, uint32_t stored, const char *type, const char *file, int line);

// The file layer's block formats (version 2).
void ckpt_file_write_block(checkpoint_t *s, const void *data, size_t size, const char *type,
                           const char *file, int line);
bool ckpt_file_read_block(checkpoint_t *s, void *data, size_t size, const char *type,
                          const char *file, int line);
void ckpt_file_write_file_block(checkpoint_t *s, const char *path, const char *file, int line);
// The head of a file block that embeds content bytes; false when it failed.
bool ckpt_file_write_content_head(checkpoint_t *s, const char *path, uint64_t content,
                                  const char *file, int line);
void ckpt_file_write_content_block(checkpoint_t *s, const char *name, const void *data, size_t size,
                                   const char *file, int line);
size_t ckpt_file_read_file_block(checkpoint_t *s, void *buffer, size_t cap, char **out_path);
bool ckpt_file_peek_blocks(checkpoint_t *s, ckpt_block_visit_fn visit, void *user);
uint32_t ckpt_file_peek_tag(checkpoint_t *s);

// Quick-buffer growth: appends n bytes to a writing in-memory stream.
bool ckpt_mem_append(checkpoint_t *s, const void *data, size_t n);
