// The VIA's object nodes: the chip ("via1", "via2") under the machine node
// with its children port_a and port_b.
#pragma once

struct via_t;

void via_node_create(via_t *via);  // nothing when a node cannot be made
void via_node_free(via_t *via);
