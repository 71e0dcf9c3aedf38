// The emulated LaserWriter on the host node: advertised through NBP as type
// "LaserWriter" on socket 6, it speaks PAP through the connection machine of
// pap_server.h, answers the query jobs a printer driver sends before it
// prints with fixed replies (there is no PostScript interpreter) and hands
// every real job's PostScript to the platform as a capture.
#pragma once

#include <cstddef>
#include <cstdint>

struct pap_printer_t;
struct pap_printer_stats_t;
struct platform_capture_t;

// ---- Process-wide ------------------------------------------------------------------
pap_printer_t *pap_printer_create(void);
// (Re)advertises under name (NULL or "" keeps the current one) and enables
// the printer: 0 or -1.
int pap_set_name(const char *name);
int pap_printer_disable(void);

// The built-in names a font list query is answered with (183 bytes).
size_t pap_font_list(char *out, size_t size);

// Where captures go; platform_file_ready unless replaced (NULL restores it).
typedef void (*pap_capture_sink_fn)(const platform_capture_t *capture);
void pap_set_capture_sink(pap_capture_sink_fn sink);

// At the end of a run: a job whose connection is still open and that has
// received data is finished as cut off, so its PostScript is not lost.
void pap_printer_finish_job(void);

// ---- Object tree -----------------------------------------------------------------------
bool pap_printer_enabled(void);
int pap_printer_set_enabled(int value, char *message, size_t size);
const char *pap_printer_name(void);
int pap_printer_rename(const char *name, char *message, size_t size);
const char *pap_printer_status(void);
bool pap_printer_has_interpreter(void);
const pap_printer_stats_t *pap_printer_stats(void);
bool pap_printer_capture(void);
void pap_printer_set_capture(int value);
uint64_t pap_printer_documents(void);
uint64_t pap_printer_last_pages(void);
const char *pap_printer_last_outcome(void);
uint64_t pap_printer_jobs(void);
uint64_t pap_printer_permanent_jobs(void);
int pap_printer_restart(char *message, size_t size);

// ---- The interpreter hooks: this build has no PostScript interpreter -------------------
inline bool ps_interp_present(void)
{
    return false;
}
inline bool ps_interp_busy(void)
{
    return false;
}
inline bool ps_interp_begin_job(uint32_t)
{
    return false;
}
inline void ps_interp_end_job(void) {}
inline uint64_t ps_interp_documents(void)
{
    return 0;
}
inline uint64_t ps_interp_last_pages(void)
{
    return 0;
}
inline const char *ps_interp_last_outcome(void)
{
    return "";
}
inline uint64_t ps_interp_jobs(void)
{
    return 0;
}
inline uint64_t ps_interp_permanent_jobs(void)
{
    return 0;
}
