// The `sound` object: one class for every machine, reading the device behind
// it through the accessor table the device filled.

#include <cstdlib>

#include "core/config/machine_node.h"
#include "core/object/object.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound.h"

namespace {

// Publishes a sound device as an object node whose attributes call back into the device.
// sound_node_create stores a copy of the device's accessor table as the node's data, and the
// getter and setters fetch it from there and pass its user pointer along. One getter serves the
// readable attributes, told apart by the field number each member carries. A missing read accessor
// gives a default, while a missing setter turns the write into an error. The table copy lives as
// long as the node and is released by its on_free hook.
constexpr uint16_t ADVANCED = OBJ_CATEGORY_ADVANCED;

const sound_ops_t *node_ops(const obj_node_t *node)
{
    return static_cast<const sound_ops_t *>(obj_data(node));
}

enum sound_field_t : uint64_t {
    F_RATE,
    F_VOLUME,
    F_ENABLED,
    F_OUT,
    F_IN,
    F_FRAMES,
    F_PEAK,
    F_OVERRUNS
};

void sound_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const sound_ops_t *o = node_ops(node);
    void *u = o->user;
    switch (member->user) {
    case F_RATE:
        *out = val_uint(4, o->sample_rate ? o->sample_rate(u) : 0);
        return;
    case F_VOLUME:
        *out = val_uint(1, o->volume ? o->volume(u) : 0);
        return;
    // Without a muted accessor the gate reads as open, whereas the two engine flags below read
    // false without theirs.
    case F_ENABLED:
        *out = val_bool(!(o->muted && o->muted(u)));
        return;
    case F_OUT:
        *out = val_bool(o->out_enabled && o->out_enabled(u));
        return;
    case F_IN:
        *out = val_bool(o->in_enabled && o->in_enabled(u));
        return;
    case F_FRAMES:
        *out = val_uint(8, o->frames ? o->frames(u) : 0);
        return;
    case F_PEAK:
        *out = val_int(o->peak ? o->peak(u) : 0);
        return;
    // F_OVERRUNS lands here, as would a new field that was given no case of its own.
    default:
        *out = val_uint(8, o->overruns ? o->overruns(u) : 0);
        return;
    }
}

void set_volume(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    const sound_ops_t *o = node_ops(node);
    // A negative integer becomes a huge unsigned one and fails the range check: -1 turns into
    // 18446744073709551615. A value of another kind counts as level 0.
    uint64_t level = value.kind == VK_UINT ? value.u : value.kind == VK_INT ? (uint64_t)value.i : 0;
    // The level is copied out first because the value is released on every path, errors included.
    value_free(&value);
    if (!o->set_volume)
        *out = val_error("volume: this engine's level is a codec register the guest driver owns");
    else if (level >= 8)
        *out = val_error("sound.volume: must be 0..7 (got %llu)", (unsigned long long)level);
    else
        o->set_volume(o->user, (uint32_t)level);
}

void set_enabled(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    const sound_ops_t *o = node_ops(node);
    // Anything but a true boolean counts as off, so a value of another kind closes the gate.
    bool on = value.kind == VK_BOOL && value.b;
    value_free(&value);
    if (!o->set_muted)
        *out = val_error(
            "enabled: this engine's gate is guest-controlled and cannot be set from here");
    else
        o->set_muted(o->user, !on);
}

void method_mute(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    const sound_ops_t *o = node_ops(node);
    if (!o->set_muted) {
        *out =
            val_error("mute: this engine's gate is guest-controlled and cannot be set from here");
        return;
    }
    // The accessor takes the muted sense directly, without the inversion set_enabled needs. A
    // missing or non-boolean argument unmutes.
    o->set_muted(o->user, argc > 0 && args[0].kind == VK_BOOL && args[0].b);
}

constexpr obj_arg_t mute_args[] = {
    {.name = "muted", .kind = VK_BOOL, .doc = "true to mute, false to unmute"},
};

constexpr obj_arg_t match_args[] = {
    {.name = "reference",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "Reference WAV path (PCM int16)"},
};

// Attributes with nullptr after sound_get have no setter. Volume and enabled name one on every
// machine, so a device that cannot be set is refused when the write is made.
constexpr obj_member_t sound_members[] = {
    obj_attr("sample_rate", "Output sample rate in Hz", VK_UINT, 4, sound_get, nullptr, F_RATE,
             ADVANCED),
    obj_attr("volume", "Output level 0..7 (the Sound control panel scale)", VK_UINT, 1, sound_get,
             set_volume, F_VOLUME),
    obj_attr("enabled", "Sound output gate — false when muted", VK_BOOL, 1, sound_get, set_enabled,
             F_ENABLED),
    obj_attr("out_enabled", "Output engine running (DMA armed / PWM feeding the host)", VK_BOOL, 1,
             sound_get, nullptr, F_OUT),
    obj_attr("in_enabled", "Sound-input engine running (false where input is not modelled yet)",
             VK_BOOL, 1, sound_get, nullptr, F_IN),
    obj_attr("frames", "Output frames rendered to the host since power-on", VK_UINT, 8, sound_get,
             nullptr, F_FRAMES, ADVANCED),
    obj_attr("peak", "Loudest |sample| pushed to the host since power-on (0 = silence)", VK_INT, 8,
             sound_get, nullptr, F_PEAK, ADVANCED),
    obj_attr("overruns", "Engine over/underruns since power-on", VK_UINT, 8, sound_get, nullptr,
             F_OVERRUNS, ADVANCED),
    obj_method("mute", "Mute or unmute the sound output", mute_args, 1, VK_NONE, method_mute),
    obj_method("match", "Compare the last capture against a reference WAV (true if identical)",
               match_args, 1, VK_BOOL, sound_match_method, "True when identical", nullptr,
               ADVANCED),
};

void free_ops(obj_node_t *node)
{
    std::free(node->data);
    // Cleared so that the node keeps no pointer to the freed table.
    node->data = nullptr;
}

}  // namespace

// A const object at namespace scope is private to its source file in C++; extern gives the class a
// name other files can link to.
extern const obj_class_t sound_class = {
    .name = "sound",
    .members = sound_members,
    .count = sizeof sound_members / sizeof sound_members[0],
    .doc = "Sound output and capture",
};

obj_node_t *sound_node_create(const sound_ops_t *ops)
{
    if (!ops)
        return nullptr;
    // The caller's table may be a local variable, as it is in sound_init, so the node needs a copy
    // that outlives the call.
    auto *copy = static_cast<sound_ops_t *>(std::malloc(sizeof(sound_ops_t)));
    if (!copy)
        return nullptr;
    *copy = *ops;
    obj_node_t *node = obj_new_child(machine_node(), &sound_class, copy, "sound", "Sound", 110);
    // No node has taken the copy over yet, so it is freed by hand.
    if (!node) {
        std::free(copy);
        return nullptr;
    }
    // Set before the capture child is created, so that freeing the tree on failure releases the
    // table copy as well.
    node->on_free = free_ops;
    if (!sound_capture_node_create(node)) {
        obj_free_tree(node);
        return nullptr;
    }
    return node;
}

void sound_node_free(obj_node_t *node)
{
    obj_free_tree(node);
}
