// The PCI bus as the machine layer meets it. Stand-in until PCI exists: no
// board builds one yet.
#pragma once

struct display_t;
struct pci_t;

display_t *pci_display(pci_t *pci);
void pci_reset(pci_t *pci);
void pci_cold_start(pci_t *pci);
void pci_objects_build(pci_t *pci);
void pci_free(pci_t *pci);
