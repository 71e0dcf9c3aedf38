// A 68000 with an NCR 5380 at the compact Macintosh's addresses on a SCSI
// bus with a scheduler, for the tests whose guest code drives SCSI disks.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/cpu/m68000/m68000_fixture.h"
#include "core/memory/memory.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "hfs_fixture.h"

namespace scsitest {

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};

class Scsi5380Board : public m68ktest::M68000Test {
protected:
    std::unique_ptr<scheduler_t, SchedulerDeleter> sched;
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    tqtest::TempDir dir;

    void TearDown() override
    {
        scsi_delete(bus);
        for (image_t *&image : table.items)
            image_close(image);
        sched.reset();
        M68000Test::TearDown();
    }
    // The scheduler, the bus and the 5380 at $580000.
    void build_bus()
    {
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched.reset(scheduler_new(&ops, nullptr));
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched.get(), 7833600);
        bus = scsi_init(sched.get(), nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(scsi_5380_init(bus, nullptr), nullptr);
        memory_map_add(map, 0x580000, 0x80000, "scsi", scsi_5380_mmio_ops(bus), bus);
    }
    // Image on the bus as hard disk id; the table keeps it.
    void attach(int id, image_t *image, bool writable)
    {
        table.items[table.count++] = image;
        scsi_attach_device(bus, id, "TQ", "DISK", "1.0", image, SCSI_TYPE_HD, 512, !writable);
    }
    // Starts the guest from its reset vector and runs it until it stops.
    void run_guest()
    {
        cpu->reset_pending = 1;
        for (int i = 0; i < 400 && !cpu_is_stopped(cpu); i++)
            scheduler_run_cycles(sched.get(), 100000);
        ASSERT_TRUE(cpu_is_stopped(cpu)) << "pc $" << std::hex << cpu_get_pc(cpu);
    }
};

}  // namespace scsitest
