// One printed job as a PDF document: every sheet becomes a page holding one
// full-page image. Built in memory, byte for byte the same for the same
// input, and carried through checkpoints while the job is open.
#pragma once

#include <cstddef>
#include <cstdint>

struct iw_sheet_t;
struct pdf_writer_t;

// NULL texts are "". NULL when out of memory.
pdf_writer_t *pdf_writer_new(const char *title, const char *producer);
void pdf_writer_free(pdf_writer_t *writer);
// Adds the sheet as a page; palette holds 16 RGB entries (48 bytes).
bool iw_sheet_to_page(const iw_sheet_t *sheet, pdf_writer_t *writer, const uint8_t *palette);
uint32_t pdf_page_count(const pdf_writer_t *writer);
// Hands the document (malloc'ed) to the caller. The writer then only takes
// pdf_writer_free.
bool pdf_writer_finish(pdf_writer_t *writer, uint8_t **out, size_t *out_len);
// Checkpoint form of an open writer (malloc'ed); NULL on failure.
uint8_t *pdf_writer_save(const pdf_writer_t *writer, size_t *size);
pdf_writer_t *pdf_writer_load(const uint8_t *blob, size_t size);
// The 16 colours a ribbon prints with, from its yellow, magenta, cyan and
// black inks (12 bytes of RGB); 48 bytes out.
void iw_ribbon_palette(const uint8_t *inks, uint8_t *palette);
