// The sparse files GNU tar stores: the pieces of a file that hold data, one
// after another in the archive, and a map of where each goes; the rest of
// the file (its holes) reads as zeros. Only the tar reader includes this.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

struct tar_sparse_piece_t {
    uint64_t offset, length;  // in the file
    uint64_t stored_at;       // from where the pieces begin in the archive
};

// A map may declare far more pieces than the archive's size suggests (a
// gzip'd run of empty pieces takes next to nothing): empty pieces are
// dropped and touching ones joined as they come, and past this many the map
// is refused rather than held.
constexpr size_t kTarSparseMaxPieces = size_t(1) << 20;

struct tar_sparse_t {
    uint64_t data_at;    // where the stored pieces begin in the archive
    uint64_t stored;     // their length there
    uint64_t real_size;  // the file's, holes included
    tar_sparse_piece_t *pieces;
    size_t count, capacity;
    bool too_many;  // pieces past kTarSparseMaxPieces were given (and dropped)
};

// A decimal number made of exactly the n bytes at text (as sparse maps and
// pax records write them): false when it is empty, has another byte or
// overflows.
bool tar_decimal(const char *text, size_t n, uint64_t *out);
// Appends a piece as the map gives it (an empty one adds nothing; one that
// begins where the last ends lengthens it): 0, or -1 out of memory. Past
// kTarSparseMaxPieces it only sets too_many.
int tar_sparse_add(tar_sparse_t *map, uint64_t offset, uint64_t length);
// A "GNU.sparse.map" value, "offset,length,offset,length...", appended:
// false when it is not such a list (or out of memory).
bool tar_sparse_add_list(tar_sparse_t *map, const char *text, size_t length);
// Null when the pieces come in order without overlapping, lie inside the
// file, add up to what is stored and are not too many (and gives each its
// stored_at); else what is wrong with the map, worded after "the member ...".
const char *tar_sparse_check(tar_sparse_t *map);
// The whole file over the archive's source, holes as zeros: null only when
// out of memory. The map is copied.
source_t *tar_sparse_source(source_t *archive_source, const tar_sparse_t *map, const char *name);
void tar_sparse_free(tar_sparse_t *map);
// The map GNU tar's sparse format 1.0 writes at the start of a member's
// data at `at` (within `limit` bytes): the number of pieces, then each
// piece's offset and length, one decimal number a line, padded to a block.
// The bytes it takes (a whole number of blocks), or -1 when it is no such map
// (or cannot be read).
int64_t tar_sparse_read_map(source_t *source, uint64_t at, uint64_t limit, tar_sparse_t *map);
