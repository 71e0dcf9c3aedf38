// Stand-ins for the calls of pci_services.h and prom.h until the PCI bus and
// its cards exist: no slot holds a card, no BAR decodes, a card's interrupt
// line reaches nothing, the byte lanes are straight, and without the
// expansion-ROM reader and its registry no file is recognised and no ROM is
// at hand, so a card that cannot work without its ROM is not offered. Whoever builds one
// removes its lines here.
#include "core/peripherals/pci/pci_services.h"

#include "core/object/obj_node.h"
#include "core/peripherals/pci/prom.h"

void *pci_card_at(pci_t *, int)
{
    return nullptr;
}

const pci_card_desc_t *pci_card_desc_at(pci_t *, int)
{
    return nullptr;
}

obj_node_t *pci_display_video_node(void)
{
    return nullptr;
}

void proms_node_create(obj_node_t *catalog)
{
    static const obj_class_t proms_class = {.name = "proms", .doc = "Expansion ROMs of PCI cards"};
    static obj_node_t *node;
    if (node || !catalog)
        return;
    node = obj_new_child(catalog, &proms_class, nullptr, "proms", "PCI expansion ROMs", 21);
    obj_set_category(node, OBJ_CATEGORY_ADVANCED);
}

bool prom_file_is_prom(const char *, prom_known_t *known)
{
    if (known)
        *known = {};
    return false;
}

bool prom_available_for(const char *, const char *)
{
    return false;
}

void pci_map_bar(pci_device_t *, int, const memory_ops_t *, void *) {}

uint32_t pci_bar_decoded_base(pci_device_t *, int)
{
    return 0;
}

void pci_irq_assert(pci_device_t *) {}
void pci_irq_deassert(pci_device_t *) {}

bool pci_byte_lanes_reversed(pci_t *)
{
    return false;
}
