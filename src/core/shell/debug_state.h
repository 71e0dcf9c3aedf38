// The machine's debugger state: PC breakpoints, logpoints and watchpoints,
// and the record operations the debugger objects build on. The run loop and
// the memory map reach it through debug.h; the objects through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/log.h"
#include "core/object/obj_node.h"

struct breakpoint_t {
    uint32_t addr;
    uint32_t space;   // 0 logical, 1 physical
    char *condition;  // owned; NULL when there is none
    uint32_t hit_count;
    uint8_t disabled;
    int32_t id;
    obj_node_t *node;  // the entry (class breakpoint)
    breakpoint_t *next;
};

enum : uint32_t {
    DEBUG_MODE_PC = 0,
    DEBUG_MODE_WRITE = 1,
    DEBUG_MODE_READ = 2,
    DEBUG_MODE_RW = 3,
};

struct debug_point_t {
    uint32_t start;
    uint32_t end;    // inclusive
    uint32_t space;  // 0 logical, 1 physical
    uint32_t mode;   // DEBUG_MODE_*
    log_category_t *category;
    int32_t level;
    char *message;  // owned template; NULL when there is none
    uint32_t hit_count;
    // The pages this point raised with the memory map.
    uint8_t pages_registered;
    uint32_t phys_first_page;
    uint32_t phys_last_page;
    // A pc logpoint's range behind the 68K MMU.
    uint8_t has_phys_pc;
    uint32_t phys_pc_start;
    uint32_t phys_pc_end;
    uint8_t has_value_filter;
    uint32_t value_filter;
    uint8_t is_watch;
    uint8_t disabled;
    int32_t id;
    obj_node_t *node;          // the entry (class logpoint or watchpoint)
    debug_point_t *next;       // the point list
    debug_point_t *next_kind;  // the PC logpoint list or the memory point list
};

struct debug_t {
    breakpoint_t *breakpoints;  // newest first
    // The breakpoint a resumed run starts at does not stop it again.
    uint8_t guard_armed;
    uint32_t guard_pc;
    uint32_t last_pc;
    debug_point_t *points;  // logpoints and watchpoints, newest first
    // Bit ((addr >> 1) & 63) of every logical breakpoint's address.
    uint64_t pc_filter;
    uint8_t has_physical;
    debug_point_t *pc_logpoints;  // mode pc, in point-list order
    debug_point_t *mem_points;    // the other modes, in point-list order
    uint8_t stop_requested;       // by a watchpoint, for the next check
    uint32_t next_breakpoint_id;
    uint32_t next_point_id;
    obj_node_t *debug_node;
    obj_node_t *breakpoints_node;
    obj_node_t *logpoints_node;
    obj_node_t *watchpoints_node;
    obj_node_t *mac_node;
    obj_node_t *globals_node;
    obj_node_t *find_node;
};

// ---- Records ---------------------------------------------------------------

// After every change of the breakpoint list: the PC filter and the
// has-physical flag from the list.
void debug_breakpoints_changed(debug_t *debugger);
// Frees a breakpoint unlinked by the caller, with its node and condition.
void debug_breakpoint_free(breakpoint_t *bp);
breakpoint_t *debug_breakpoint_find(const debug_t *debugger, int32_t id);

// A memory point (modes write, read, rw) of the next point id, its entry
// node under logpoints or watchpoints, at the front of the point list and
// registered with the memory map; NULL when memory runs out.
debug_point_t *debug_point_create(debug_t *debugger, uint32_t start, uint32_t end, uint32_t space,
                                  uint32_t mode, log_category_t *category, int32_t level,
                                  bool is_watch);
// Unregisters the pages and frees the point, its node and its template;
// the caller unlinks it first and rebuilds the lists.
void debug_point_free(debug_point_t *point);
// Rebuilds the PC logpoint and memory point lists from the point list.
void debug_points_rebuild(debug_t *debugger);
debug_point_t *debug_point_find(const debug_t *debugger, int32_t id);
// Pushes a new point on the point list under its id and entry node (the
// caller filled it) and rebuilds the lists.
void debug_point_link(debug_t *debugger, debug_point_t *point);
// The entry node of a new breakpoint or point, linked as element id of
// its collection; NULL when memory runs out.
obj_node_t *debug_entry_node(debug_t *debugger, int kind, void *record, int32_t id);
enum { DEBUG_ENTRY_BREAKPOINT = 0, DEBUG_ENTRY_LOGPOINT = 1, DEBUG_ENTRY_WATCHPOINT = 2 };

// The message of a template with the bindings value, addr and size; "" without
// a template. out holds 256 bytes.
void debug_expand_template(char *out, const char *text, uint32_t addr, uint32_t value, int size);

// ---- Objects ---------------------------------------------------------------

// The nodes debug_create makes (a node that cannot be made is left out);
// freed with debug_objects_free.
void debug_objects_create(debug_t *debugger);
void debug_objects_free(debug_t *debugger);
