// The text helpers of the core layer: the flat JSON reader of the options and
// media documents, and the escaping of texts in the core's JSON documents.
#pragma once

#include <string>

#include "host/core/core_ops.h"

// Reads a flat JSON object of text members into map (later members replace
// earlier ones; empty keys are ignored). Malformed input ends the reading
// and keeps what was read. Nested objects and arrays are not understood:
// their text up to white space, ',' or '}' is taken as a bare value.
void options_parse_flat(const char *text, option_map_t *map);
// The instance's option value for key, else fallback ("" for NULL).
const char *option_get(const core_instance_t *inst, const char *key, const char *fallback);
// Appends text with \t \n \r \" \\ escaped and other bytes below 0x20 as
// \u00xx; every other byte unchanged.
void json_escape_text(const char *text, std::string *out);
