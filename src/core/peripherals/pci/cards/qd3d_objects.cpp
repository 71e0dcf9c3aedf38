// The QuickDraw 3D card's object-tree node "renderer": the frame counters,
// DMACONTROL, the position register, the interrupt line, the backend choice
// and a register reader.
#include <cstdio>
#include <cstring>

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/peripherals/pci/cards/qd3d.h"

namespace {

// Exposes one card's live state as members of an object-tree node. The getters recover the card
// from the node's data pointer through card_of and read the field at the time of the call, so
// nothing is cached here. The member table ties names to these callbacks, the class points at the
// table, and qd3d_add_objects hangs a node of that class under the card's own node. With no card
// behind the node the getters yield 0, false or an empty string, while the raster setter and the
// read method return errors.
qd3d_t *card_of(obj_node_t *node)
{
    return node ? static_cast<qd3d_t *>(obj_data(node)) : nullptr;
}

value_t hex32(uint32_t v)
{
    value_t out = val_uint(4, v);
    out.flags |= VF_HEX;
    return out;
}

// The field is a template argument, so one body serves several counters and still has the plain
// getter signature that the member table stores.
template <uint32_t qd3d_t::*Field>
void get_word(value_t *out, obj_node_t *n, const obj_member_t *)
{
    qd3d_t *c = card_of(n);
    *out = val_uint(4, c ? c->*Field : 0);
}

template <uint32_t qd3d_t::*Field>
void get_hex(value_t *out, obj_node_t *n, const obj_member_t *)
{
    qd3d_t *c = card_of(n);
    *out = hex32(c ? c->*Field : 0);
}

void get_irq(value_t *out, obj_node_t *n, const obj_member_t *)
{
    qd3d_t *c = card_of(n);
    *out = val_bool(c && c->irq_asserted);
}

void get_raster(value_t *out, obj_node_t *n, const obj_member_t *)
{
    qd3d_t *c = card_of(n);
    *out = val_str(c && c->raster ? qd3d_raster_backend_name(c->raster) : "");
}

void set_raster(value_t *out, obj_node_t *n, const obj_member_t *, value_t value)
{
    // The name is copied because value is released before the name is last used. A value that is
    // not a string leaves it empty and so fails the comparison below; longer text is cut to 15
    // characters, which cannot turn it into a valid name.
    char name[16] = {};
    if (value.kind == VK_STRING && value.s)
        std::snprintf(name, sizeof name, "%s", value.s);
    value_free(&value);
    qd3d_t *c = card_of(n);
    if (std::strcmp(name, "thread") && std::strcmp(name, "sw") && std::strcmp(name, "null")) {
        *out = val_error("renderer.raster: %s is not one of thread, sw, null", name);
        return;
    }
    if (!c) {
        *out = val_error("renderer.raster: no card");
        return;
    }
    if (!qd3d_swap_raster(c, name))
        *out = val_error("renderer.raster: could not create the %s backend", name);
}

void method_read(value_t *out, obj_node_t *n, const obj_member_t *, int argc, value_t *args)
{
    qd3d_t *c = card_of(n);
    // -1 means no usable offset: a missing argument or one of another kind leaves it in place and
    // fails the range check.
    int64_t offset = -1;
    if (argc > 0 && args[0].kind == VK_INT)
        offset = args[0].i;
    else if (argc > 0 && args[0].kind == VK_UINT && args[0].u <= 0xFF)
        offset = (int64_t)args[0].u;
    // $FC >> 2 is 63, the highest index read. An offset inside a word reads that whole word, so
    // $42 gives register $40.
    if (!c || offset < 0 || offset > 0xFC) {
        *out = val_error("renderer.read: offset must be $00..$FC");
        return;
    }
    *out = hex32(c->registers[(uint32_t)offset >> 2]);
}

constexpr obj_arg_t kReadArgs[] = {
    {.name = "offset", .kind = VK_INT, .doc = "Renderer register byte address ($00-$FC)"},
};

const obj_member_t kRendererMembers[] = {
    obj_attr("frames", "Frames the card has rendered since power-on", VK_UINT, 4,
             get_word<&qd3d_t::frames>),
    obj_attr("objects", "Objects (triangles and bitmap tiles) in the last frame", VK_UINT, 4,
             get_word<&qd3d_t::objects>),
    obj_attr("lines", "Scanlines the last frame rendered", VK_UINT, 4, get_word<&qd3d_t::lines>),
    obj_attr("dma_control", "DMACONTROL: $8000 run, $4000 interrupt enable, $0C00 16-bpp output",
             VK_UINT, 4, get_hex<&qd3d_t::dma_control>, nullptr, 0, 0, VF_HEX),
    obj_attr("position",
             "Config register $40: $F0 | (cards-1) << 2 | card index, once the driver has set it",
             VK_UINT, 4, get_hex<&qd3d_t::position>, nullptr, 0, 0, VF_HEX),
    obj_attr("irq", "The card's interrupt line", VK_BOOL, 1, get_irq),
    obj_attr("raster",
             "Where the renderer runs: thread (default), sw (normative) or null "
             "(pci_option=\"raster=...\"); assigning one swaps the backend in place",
             VK_STRING, 0, get_raster, set_raster),
    obj_method("read", "Read a renderer register by its byte address", kReadArgs, 1, VK_UINT,
               method_read),
};

const obj_class_t kRendererClass = {"qd3d_renderer", kRendererMembers,
                                    sizeof kRendererMembers / sizeof kRendererMembers[0], nullptr};

}  // namespace

void qd3d_add_objects(pci_device_t *device, obj_node_t *card_node)
{
    qd3d_t *c = qd3d_from_device(device);
    // The node holds this raw card pointer, which card_of later hands back.
    if (c && card_node)
        obj_new_child(card_node, &kRendererClass, c, "renderer", "Renderer", 10);
}
