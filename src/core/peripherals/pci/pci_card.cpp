/*
 * Defines one descriptor per PCI card kind and publishes them as a null-terminated array of
 * pointers to their card_info_t headers. A reader of the array sees only the header; since that
 * header is the first member of pci_card_desc_t, its address can be cast back to the whole
 * descriptor, which carries the identity, constructor and optional hooks. Full entries name their
 * own ops, id and init, while the two WebGPU entries leave those unset and name a base kind plus
 * the option default that differs. The descriptors are local to this file, so other code reaches
 * them through pci_card_registry.
 */
#include "core/peripherals/pci/pci_card.h"

#include <type_traits>

#include "core/peripherals/pci/cards/cirrus.h"
#include "core/peripherals/pci/cards/mach64.h"
#include "core/peripherals/pci/cards/mach64_internal.h"
#include "core/peripherals/pci/cards/qd3d.h"
#include "core/peripherals/pci/cards/rage128.h"
#include "core/peripherals/pci/cards/sym53c8xx.h"
#include "core/peripherals/pci/cards/voodoo2.h"
#include "host/platform.h"
#include "machines/tnt/control_card.h"

namespace {

// Converting between a struct pointer and a pointer to its first member is valid only for
// standard-layout types. A virtual function or data members of mixed access in pci_card_desc_t
// would stop the build here. That info stays first is kept by the declaration order, not by this
// check.
static_assert(std::is_standard_layout_v<pci_card_desc_t>,
              "the catalogue reaches entries through their first member");

// The variants that draw through a host GPU worker.
bool host_gpu_available(void)
{
    return platform_gpu_available();
}

// The empty second element has a null name, which ends the list. Both WebGPU variants point at
// this one array, so an added default reaches both.
constexpr pci_card_option_default_t raster_webgpu[] = {{"raster", "webgpu"}, {}};

// Not const: until a card kind is built, the tests of the slot code seat
// cards of their own under these entries.
pci_card_desc_t tnt_control = {.info = {"tnt_control", "Built-in video"},
                               .class_name = "display",
                               .monitors = control_monitors,
                               .ops = &control_card_ops,
                               .pci_id = &control_card_id,
                               .init = control_init};
// Shares mach64_t, the monitor list and the attach hook with ati_rage_pro below, so a change to
// any of these touches both kinds. Their ops, id and constructor are separate.
pci_card_desc_t mach64_gx = {.info = {"mach64_gx", "Apple Accelerated PCI Graphics Card"},
                             .pluggable = 1,
                             .needs_rom = 1,
                             .class_name = "display",
                             .monitors = mach64_monitors,
                             .ops = &mach64_gx_ops,
                             .pci_id = &mach64_gx_id,
                             .priv_size = sizeof(mach64_t),
                             .init = mach64_gx_init,
                             .options = mach64_gx_options,
                             .attach = mach64_attach_objects};
// No attach hook is set, so the card's object node gets only the members that build_card gives
// every card.
pci_card_desc_t cirrus_54m30 = {.info = {"cirrus_54m30", "Cirrus Logic 54M30 VGA card"},
                                .pluggable = 1,
                                .class_name = "display",
                                .monitors = cirrus_monitors,
                                .ops = &cirrus_ops,
                                .pci_id = &cirrus_id,
                                .priv_size = sizeof(cirrus_state_t),
                                .init = cirrus_init};
// Both channel entries and the pluggable sym53c825 use the same ops, id and scsi_attach; only the
// constructor differs. With priv_size left at 0 the PCI layer allocates no private state for them.
pci_card_desc_t sym53c825_0 = {
    .info = {"sym53c825_0", "Fast and wide SCSI-2 controller (channel 0)"},
    .class_name = "scsi",
    .ops = &sym53c8xx_ops,
    .pci_id = &sym53c8xx_id,
    .init = sym53c8xx_init_channel0,
    .scsi_attach = sym53c8xx_scsi_attach};
pci_card_desc_t sym53c825_1 = {
    .info = {"sym53c825_1", "Fast and wide SCSI-2 controller (channel 1)"},
    .class_name = "scsi",
    .ops = &sym53c8xx_ops,
    .pci_id = &sym53c8xx_id,
    .init = sym53c8xx_init_channel1,
    .scsi_attach = sym53c8xx_scsi_attach};
pci_card_desc_t voodoo2 = {.info = {"voodoo2", "3dfx Voodoo2"},
                           .pluggable = 1,
                           .class_name = "3d",
                           .ops = &voodoo2_ops,
                           .pci_id = &voodoo2_id,
                           .priv_size = sizeof(voodoo2_t),
                           .init = voodoo2_init,
                           .options = voodoo2_options,
                           .option_check = voodoo2_option_valid,
                           .attach = voodoo2_attach};
// ops, pci_id, priv_size and init stay unset; base_id names the entry that has them and must match
// its id string. attach is repeated because build_card calls the hook of the entry it is handed
// without looking at base_id.
pci_card_desc_t voodoo2_webgpu = {.info = {"voodoo2_webgpu", "3dfx Voodoo2 (WebGPU)"},
                                  .pluggable = 1,
                                  .class_name = "3d",
                                  .attach = voodoo2_attach,
                                  .available = host_gpu_available,
                                  .base_id = "voodoo2",
                                  .option_defaults = raster_webgpu};
pci_card_desc_t ati_rage_pro = {.info = {"ati_rage_pro", "Built-in video"},
                                .class_name = "display",
                                .monitors = mach64_monitors,
                                .ops = &mach64_ragepro_ops,
                                .pci_id = &mach64_ragepro_id,
                                .priv_size = sizeof(mach64_t),
                                .init = mach64_ragepro_init,
                                .attach = mach64_attach_objects};
// The state size is a named value rather than a sizeof, so the state type is not mentioned here.
pci_card_desc_t rage128 = {
    .info = {"rage128", "ATI Rage 128 GL (Rage Orion / Xclaim VR 128 / Nexus 128)"},
    .pluggable = 1,
    .needs_rom = 1,
    .class_name = "display",
    .monitors = rage128_monitors,
    .ops = &rage128_ops,
    .pci_id = &rage128_id,
    .priv_size = rage128_state_size,
    .init = rage128_init,
    .options = rage128_options,
    .option_check = rage128_option_check,
    .attach = rage128_attach_objects};
// Flags are written out again because a field left out here is zero in this entry, whatever the
// base entry holds.
pci_card_desc_t rage128_webgpu = {.info = {"rage128_webgpu", "ATI Rage 128 GL (WebGPU)"},
                                  .pluggable = 1,
                                  .needs_rom = 1,
                                  .class_name = "display",
                                  .attach = rage128_attach_objects,
                                  .available = host_gpu_available,
                                  .base_id = "rage128",
                                  .option_defaults = raster_webgpu};
pci_card_desc_t qd3d = {.info = {"qd3d", "Apple QuickDraw 3D Accelerator Card"},
                        .pluggable = 1,
                        .class_name = "other",
                        .ops = &qd3d_ops,
                        .pci_id = &qd3d_id,
                        .priv_size = sizeof(qd3d_t),
                        .init = qd3d_create,
                        .options = qd3d_options,
                        .option_check = qd3d_option_ok,
                        .attach = qd3d_add_objects};
pci_card_desc_t sym53c825 = {.info = {"sym53c825", "Symbios 53C825A SCSI card"},
                             .pluggable = 1,
                             .class_name = "scsi",
                             .ops = &sym53c8xx_ops,
                             .pci_id = &sym53c8xx_id,
                             .init = sym53c8xx_init_slot,
                             .scsi_attach = sym53c8xx_scsi_attach};

// A new kind needs a descriptor above and a pointer here, before the nullptr that ends the walk.
// The array can be constexpr although the descriptors are mutable, because only their addresses
// are constant.
constexpr const card_info_t *registry[] = {
    &tnt_control.info, &mach64_gx.info,      &cirrus_54m30.info,   &sym53c825_0.info,
    &sym53c825_1.info, &voodoo2.info,        &voodoo2_webgpu.info, &ati_rage_pro.info,
    &rage128.info,     &rage128_webgpu.info, &qd3d.info,           &sym53c825.info,
    nullptr,
};

}  // namespace

card_registry_t pci_card_registry(void)
{
    // The array has static storage, so the result stays valid for the whole run and is not to be
    // freed.
    return registry;
}
