// Runs the configuration build on a model with a JSON document and request
// arguments, for the tests of the configuration document modules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config/machine_boot_request.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/object/json.h"
#include "core/object/value.h"

namespace cfgtest {

// A request with nothing set (video_sense unset).
inline machine_boot_request_t request()
{
    machine_boot_request_t r = {};
    r.video_sense = -1;
    return r;
}

struct run_t {
    machine_config_t config;
    std::string error;  // empty when the build succeeded
};

// A value owned by the test.
struct owned_value {
    value_t v = val_none();
    owned_value() = default;
    explicit owned_value(value_t value) : v(value) {}
    owned_value(const owned_value &) = delete;
    owned_value &operator=(const owned_value &) = delete;
    ~owned_value() { value_free(&v); }
    const value_t *operator->() const { return &v; }
};

inline value_t parse(const char *json)
{
    value_t doc = val_none();
    char error[160];
    EXPECT_TRUE(json_parse(json, &doc, error, sizeof error)) << error << " in " << json;
    return doc;
}

// Builds from a parsed document (or none).
inline std::unique_ptr<run_t> build_value(const machine_model_t *model, const value_t *document,
                                          const machine_boot_request_t &req = request())
{
    auto run = std::make_unique<run_t>();
    machine_config_empty(&run->config);
    value_t result = machine_config_build(model, document, &req, &run->config);
    if (result.kind == VK_ERROR)
        run->error = result.err;
    else
        EXPECT_EQ(result.kind, (uint32_t)VK_NONE);
    value_free(&result);
    return run;
}

inline std::unique_ptr<run_t> build(const machine_model_t *model, const char *json,
                                    const machine_boot_request_t &req = request())
{
    owned_value doc(json ? parse(json) : val_none());
    return build_value(model, &doc.v, req);
}

inline std::unique_ptr<run_t> build(const char *model_id, const char *json,
                                    const machine_boot_request_t &req = request())
{
    const machine_model_t *model = machine_model_find(model_id);
    EXPECT_NE(model, nullptr) << model_id;
    return build(model, json, req);
}

// The error text of a build, "" on success.
inline std::string error_of(const char *model_id, const char *json,
                            const machine_boot_request_t &req = request())
{
    return build(model_id, json, req)->error;
}

// The shorthand arguments of a request, for tables of cases (designated
// initializers in this order).
struct args_t {
    const char *slots = nullptr;
    const char *video_card = nullptr;
    const char *video_mode = nullptr;
    const char *custom_mode = nullptr;
    const char *monitor = nullptr;
    const char *pci_card = nullptr;
    const char *pci_option = nullptr;
    const char *vrom = nullptr;
    const char *prom = nullptr;
    uint32_t ram_kb = 0;
    int video_sense = -1;
};

inline machine_boot_request_t request(const args_t &a)
{
    machine_boot_request_t r = request();
    r.slots = a.slots;
    r.video_card = a.video_card;
    r.video_mode = a.video_mode;
    r.custom_mode = a.custom_mode;
    r.monitor = a.monitor;
    r.pci_card = a.pci_card;
    r.pci_option = a.pci_option;
    r.vrom = a.vrom;
    r.prom = a.prom;
    r.ram_kb = a.ram_kb;
    r.video_sense = a.video_sense;
    return r;
}

// A build that must fail with a message (the text after "machine.boot: ").
struct refusal_t {
    const char *model;
    const char *json;  // NULL: no document
    args_t args;
    const char *message;
};

template <size_t N>
void expect_refusals(const refusal_t (&cases)[N])
{
    for (const refusal_t &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + (c.json ? c.json : "") + " " +
                     (c.args.slots ? c.args.slots : ""));
        EXPECT_EQ(build(c.model, c.json, request(c.args))->error,
                  std::string("machine.boot: ") + c.message);
    }
}

inline const slot_config_t *slot(const machine_config_t &config, int number)
{
    const slot_config_t *found = nullptr;
    for (int i = 0; i < config.slot_count; i++)
        if (config.slots[i].slot == number)
            found = &config.slots[i];
    return found;
}

}  // namespace cfgtest
