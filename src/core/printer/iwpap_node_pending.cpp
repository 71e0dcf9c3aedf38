// Stands in for the AppleTalk object tree until it exists: the LocalTalk
// ImageWriter's node then hangs nowhere. Whoever builds the tree removes this
// file.
#include "core/printer/iw_printer.h"

obj_node_t *appletalk_node(void)
{
    return nullptr;
}
