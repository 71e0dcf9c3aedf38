// The request behind machine.boot: what the caller asked for before the
// configuration build merges it with the model's defaults. The machine.boot
// resolution fills it from the method's arguments, the host adapter from its
// options; the configuration build reads it. Strings are borrowed; an absent
// string is NULL or "".
#pragma once

#include <cstdint>

struct machine_boot_request_t {
    const char *model;
    uint32_t ram_kb;          // 0: the model's default
    const char *rom;          // ROM file (or the first Lisa chip)
    const char *rom2;         // second Lisa ROM chip
    const char *vrom;         // declaration ROM for NuBus video cards
    const char *video_card;   // card id for the first NuBus socket
    int32_t video_sense;      // monitor sense override; -1 unset, else 0..14
    const char *video_mode;   // video-mode id
    const char *custom_mode;  // custom geometry "WxHxD"
    const char *monitor;      // monitor on the built-in port ("none": unconnected)
    const char *pci_card;     // card id for the first PCI socket
    const char *prom;         // PCI expansion ROM
    const char *pci_option;   // "key=value[,key=value]" for the PCI card
    const char *slots;        // "SLOT=CARD[,key=value]*;..."
    const char *config;       // the configuration document as JSON text
    const char *drives;       // drive list (host adapter only)
    int32_t floppy_count;     // floppy count (host adapter only; 0 otherwise)
    // 1: a relative ROM file starts where the shell stands (files.cd), as a
    // line's paths do; 0: in the process's folder, as the command line's do.
    uint8_t shell_paths;
};
