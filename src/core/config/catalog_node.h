// The `catalog` object: what can be built, with no machine needed: the model
// ids, each model's configuration shape and default configuration document,
// the NuBus and PCI card drivers and the SCSI hard disk models.
#pragma once

typedef struct obj_node_t obj_node_t;

// Once per process: makes `catalog` under the root and hangs the option-ROM
// objects ("vroms", "proms") under it. Later calls return the same node.
obj_node_t *catalog_node_create(void);
