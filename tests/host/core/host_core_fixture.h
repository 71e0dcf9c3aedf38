// A core instance of the 68K core made by hand (the fields a host's create
// would fill), and a system folder holding the tests' compact Macintosh ROM
// so that the instance can be booted from its options.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/core/core_ops.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/core/host_machine_config.h"
#include "host/core/media_bays.h"
#include "machines/compact/compact_fixture.h"
#include "support/test_support.h"

namespace hostcoretest {

struct Instance {
    core_instance_t inst;

    explicit Instance(uint32_t core = 1)
    {
        inst.core_index = core;
        inst.ops = core_registry_core_at(core);
    }
    ~Instance()
    {
        if (core_current_instance() == &inst)
            core_current_instance() = nullptr;
        std::free(inst.frame);
    }
    void set(const char *key, const char *value) { inst.options.push_back({key, value}); }
};

class BootedCore : public compacttest::CompactBoot {
protected:
    // Writes the Plus test ROM as name into folder (made when missing).
    std::string put_rom(const std::string &folder, const std::string &name = "plus.rom")
    {
        std::string out;
        tqtest::run("mkdir -p '" + folder + "'", &out);
        std::string path = folder + "/" + name;
        EXPECT_TRUE(tqtest::write_compact_test_rom("plus", path));
        return path;
    }

    // Chooses the ROM from the instance's folders and boots it; the
    // instance becomes the started, current one.
    bool boot_instance(core_instance_t *inst)
    {
        std::string model, rom, rom2;
        if (!core_load_config(inst, &model, &rom, &rom2)) {
            ADD_FAILURE() << inst->last_error;
            return false;
        }
        machine_request_t req = core_machine_request(inst, model, rom, rom2, false);
        char message[256] = "";
        std::lock_guard<std::mutex> lock(core_mutex());
        if (core_create_machine(&req, message, sizeof message) != 0) {
            ADD_FAILURE() << message;
            return false;
        }
        inst->model_id = model;
        inst->rom_path = rom;
        inst->started = 1;
        core_current_instance() = inst;
        return true;
    }

    // Boots the instance on the test ROM with its bays empty.
    bool boot_empty(Instance *i)
    {
        i->inst.system_dir = dir.file("system");
        put_rom(i->inst.system_dir);
        core_bays_init(&i->inst, nullptr);
        return boot_instance(&i->inst);
    }
};

}  // namespace hostcoretest
