#include "core/peripherals/pci/pci.h"

display_t *pci_display(pci_t *)
{
    return nullptr;
}
void pci_reset(pci_t *) {}
void pci_cold_start(pci_t *) {}
void pci_objects_build(pci_t *) {}
void pci_free(pci_t *) {}
