#include "core/peripherals/pci/pci_services.h"

#include "core/object/obj_node.h"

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
