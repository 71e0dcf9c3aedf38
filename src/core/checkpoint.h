// Checkpoint streams: the ordered sequence of blocks that carries a whole
// machine, and the checkpoint files those streams end up in.
//
// The stream has no directory: the order of the calls on the saving side and
// on the restoring side is the format. A block may carry a tag computed from a
// type name the caller passes on both sides, so a divergence shows up at its
// first block. Failure is sticky: once a stream has failed, every read yields
// zeros and every write is refused, so constructors read without testing each
// block and check ckpt_failed() once at their end.
//
// Every block call takes the caller's source location (file text and line);
// file streams store it and failure messages quote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct checkpoint_t;

// The largest body a version-3 checkpoint file may declare (1 GiB).
constexpr size_t CHECKPOINT_MAX_ALLOC = 1073741824;

// ---- Blocks --------------------------------------------------------------

// The tag stored with a block: 0 for a NULL type name, else the FNV-1a-32
// hash of the name, with 0 replaced by 1.
uint32_t ckpt_tag(const char *type);

// Appends one block of size bytes tagged with type (untyped when NULL).
void ckpt_write(checkpoint_t *stream, const void *data, size_t size, const char *type,
                const char *file, int line);
// Reads the next block into data, which must be exactly size bytes long. A
// tag or size that differs, or a short stream, fails the stream; on any
// failure (and on an already failed stream) data is filled with zeros.
void ckpt_read(checkpoint_t *stream, void *data, size_t size, const char *type, const char *file,
               int line);

// Looks ahead of a reading stream without consuming anything or failing it:
// calls visit with the payload size of each following block (as ckpt_write
// wrote it) until visit returns false. True when visit ended the walk; false
// when the stream ends, or holds a block cut short or damaged, first (and for
// a NULL, writing or failed stream). Lets a reader check that the data ahead
// backs what it is about to create. A long walk of a file stream stops, and
// fails the stream, when its job is stopped, as a read does.
typedef bool (*ckpt_block_visit_fn)(void *user, uint64_t size);
bool ckpt_peek_blocks(checkpoint_t *stream, ckpt_block_visit_fn visit, void *user);
// Moves an in-memory reading stream past the first block, from its position
// on, that holds exactly these size bytes under type, found by its bytes: the
// stream has no directory, so what follows must be checked, as such bytes
// may also lie inside another block. False, with the stream unchanged, when
// there is none, and for a file-backed, writing or failed stream.
bool ckpt_find_block(checkpoint_t *stream, const void *data, size_t size, const char *type);
// The tag of the next block of a reading stream, without consuming it or
// failing the stream; 0 at the end and for a NULL, writing or failed stream.
// Lets a reader take a block that older checkpoints lack.
uint32_t ckpt_peek_tag(checkpoint_t *stream);

// True when the stream has failed, and for NULL.
bool ckpt_failed(const checkpoint_t *stream);
// True when the stream failed because the job it ran in was stopped (the
// shell's line interrupted): a stop the user asked for, which the line that
// ran it reports once, so that nothing below it adds a failure of its own.
bool ckpt_stopped(const checkpoint_t *stream);
// Marks the stream failed (nothing for NULL); constructors call it when a
// value read back is out of range.
void ckpt_fail(checkpoint_t *stream);
// Fails a reading stream for the reason formatted, printed on the console as
// an "Error: " line: a reader's refusal the user is to see. NULL: a restore
// refused after its stream was read, for the same reason to be given.
void ckpt_refuse(checkpoint_t *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// While on, a stream's failure (ckpt_refuse, ckpt_failf) is kept for the
// line that relays the first (ckpt_read_failure) and not printed as well,
// so that the user reads it once: a line that answers with the reason turns
// it on while it runs.
void ckpt_refusals_relay(bool on);
bool ckpt_refusals_relayed(void);
// Why the reading stream opened last failed, in the words of the first
// failure that gave a reason (ckpt_refuse, or a block that did not read),
// without a leading "Error: "; "" when none did. A refused restore's line
// quotes it.
const char *ckpt_read_failure(void);
// 1 for a file stream or a file-backed reading stream (and for NULL); 0 for a
// quick stream or an in-memory reading stream.
uint32_t ckpt_is_file(const checkpoint_t *stream);

// ---- Typed calls built on blocks -----------------------------------------

// Reads an untyped u32; above cap it logs, fails the stream and returns false
// with *out 0. what names the items in the message ("items" when NULL).
bool ckpt_read_count(checkpoint_t *stream, uint32_t *out, uint32_t cap, const char *what);

// A length (0 for NULL and "") and, when not 0, the text with its NUL.
void ckpt_write_string(checkpoint_t *stream, const char *text);
// Returns the text (caller frees) or NULL for an empty one or on failure.
char *ckpt_read_string(checkpoint_t *stream, uint32_t cap, const char *what);

// A length (0 for NULL data) and, when not 0, the bytes; both blocks carry type.
void ckpt_write_blob(checkpoint_t *stream, const void *data, size_t size, const char *type);
// Returns an allocation of exactly *out_size bytes (caller frees), or NULL
// with *out_size 0 for an empty blob or on failure. A length above cap fails
// the stream before anything is allocated.
void *ckpt_read_blob(checkpoint_t *stream, size_t cap, size_t *out_size, const char *type);

// The buffer as total / page pages; only pages holding a non-zero byte are
// stored. A remainder of less than one page is neither saved nor restored.
void ckpt_write_sparse(checkpoint_t *stream, const void *buffer, size_t total, size_t page);
// Zeroes the whole buffer, then restores the stored pages.
void ckpt_read_sparse(checkpoint_t *stream, void *buffer, size_t total, size_t page);

// Carries a host file by reference and, unless it lies in the persistent file
// area "/opfs/" (or in a file stream, which always embeds it), by content.
void ckpt_write_file_block(checkpoint_t *stream, const char *path, const char *file, int line);
// A file block under name whose content is the given bytes (always embedded),
// for content no single host file holds; read back by ckpt_read_file_block.
void ckpt_write_content_block(checkpoint_t *stream, const char *name, const void *data, size_t size,
                              const char *file, int line);
// Places at most cap bytes of the file's content in buffer and returns their
// number; *out_path (when given) receives the stored path (caller frees; NULL
// for none). A reference-only block is read again from the host file.
size_t ckpt_read_file_block(checkpoint_t *stream, void *buffer, size_t cap, char **out_path,
                            const char *file, int line);

// ---- Opening and closing -------------------------------------------------

// file_backed 1: a file stream writing a version-2 file through the output
// door (output_door.h): under a locked, marked temporary of its own, made
// with the bits of mode under the umask, that takes path's name at a
// successful close, and never over a file this user could not write.
// file_backed 0: a quick stream in the process-wide memory buffer, written
// the same way as a version-3 file at its close. Each removes the
// temporaries of its file that runs stopped dead left. NULL on failure, the
// reason a file stream could not be opened in ckpt_write_failure.
checkpoint_t *ckpt_open_write(const char *path, int file_backed, unsigned mode = 0644);
// Why the last ckpt_open_write of a file stream could not write its file
// where something stands in the way (a file this user may not write, a
// folder, a folder it may not write into); "" otherwise.
const char *ckpt_write_failure(void);
// The errno of the call that failed the last file stream's write (0 where
// none failed): a save's reason, whatever its clean-up did to errno since.
int ckpt_write_errno(void);
// A reading stream over a checkpoint file of this build, or NULL with the
// reason logged: the system's when the file does not open, else what is
// wrong with the file (not a checkpoint, another build's, damaged). Another
// build's is refused naming that build (ckpt_read_failure).
checkpoint_t *ckpt_open_read(const char *path);
// Finishes and frees the stream. True when everything was written (for a
// reading stream: when nothing failed). NULL gives false.
bool ckpt_close(checkpoint_t *stream);

// Checks the 28-byte common header at the file's current position: 0 readable
// by this build, 1 a checkpoint of another build, 2 not a checkpoint.
// *out_version (when given) receives '2' or '3' for a valid signature, else 0.
// verbose selects error messages; otherwise quiet notes are logged.
int ckpt_check_header(FILE *file, const char *path, int verbose, char *out_version);
// 2 when the file cannot be opened, else the quiet header check's result.
int ckpt_probe_file(const char *path);
// True when the file opens and the quiet header check gives 0.
bool ckpt_file_valid(const char *path);
// The build identifier (20 characters and a NUL) the checkpoint file at path
// was saved by; false, with out empty, for a file that is no checkpoint.
bool ckpt_file_build(const char *path, char out[21]);

// ---- Quick checkpoints ---------------------------------------------------

// Sets (or with NULL clears) the path a quick stream's file is renamed to at
// its close; paths up to 1023 characters fit.
void ckpt_set_quick_final(const char *path);
// True while a closed quick stream's file write is still running as a job.
bool ckpt_quick_pending(void);
// Drains the background job queue until no quick write is pending.
void ckpt_wait_quick(void);
// Completion of a background quick write: clears the pending flag and reports
// to the machine checkpoint layer.
void ckpt_quick_done(bool success, const char *error, double elapsed_ms);
