// The registry of the engine's three cores: tq_lisa, tq_mac68k and
// tq_macppc, each with its capability bits, its operations record and its
// options-schema document. Built once per process on first use (safe from
// any thread) and read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/core_ops.h"

constexpr const char *CORE_RUNTIME_VERSION = "VurarAre-51fcafe4 (v1)";
constexpr uint32_t CORE_COUNT = 3;

struct core_entry_t {
    const char *id;
    uint32_t index;
    uint32_t capabilities;
    core_ops_t ops;
    std::string schema;  // the options-schema JSON document
};

// What the exported entry points answer.
const core_ops_t *core_registry_core(const char *id);  // NULL/"" : tq_mac68k
const core_ops_t *core_registry_core_at(uint32_t index);
uint32_t core_registry_capabilities(const char *id);
const char *core_registry_schema(const char *id);

// The entry of a core id (exact match), NULL for NULL, "" or an unknown id.
const core_entry_t *core_registry_entry(const char *id);

// For the machine configuration: whether id is one of the core's model
// choices other than "auto", and the core's default model.
bool core_model_is_choice(const char *model_id, uint32_t core_index);
const char *core_default_model(uint32_t core_index);
