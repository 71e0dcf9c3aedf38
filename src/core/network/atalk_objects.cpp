// The appletalk object tree. Members answer for the active stack, the
// current AFP server and the process's one printer through their owners'
// operations; setters and methods hand each operation a message buffer and
// turn a refusal into an error carrying that message, or the member's own
// "cannot ..." text when the owner wrote none.
#include "core/network/atalk_objects.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/files.h"
#include "core/network/adsp.h"
#include "core/network/aevt_service.h"
#include "core/network/afp_remote.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/network/appletalk.h"
#include "core/network/asp.h"
#include "core/network/atalk_control.h"
#include "core/network/laserwriter.h"
#include "core/network/nbp.h"
#include "core/network/pap_server.h"
#include "core/network/ppc_linking.h"
#include "core/object/object.h"

namespace {

// Static member tables tie attribute and method names to small callbacks, and a number in a row's
// user field lets one getter serve many rows. atalk_register_objects builds the fixed nodes once
// and then binds three sets, from which the *_at functions produce entry nodes for slots in use.
// An entry is known by its slot index alone, so a read asks the owning module again and copes with
// a slot emptied since. Setters free the value they are given; methods leave their arguments
// alone.
constexpr int kMessage = 192;
// Each slot constant is both the count its collection declares and the bound its *_at function
// checks, so the two cannot drift apart. An owner's slot at or above the bound stays out of the
// tree.
constexpr int kVolumeSlots = 8;
constexpr int kNbpSlots = 16;
// Equal to ASP_SESSIONS in asp.h, whose table asp_session_used indexes. If that table alone grew,
// sessions in slot 8 and up would be served but not listed.
constexpr int kSessionSlots = 8;
// Shared by the settable names and the text arguments of the methods, so that empty text is marked
// as not acceptable in the tables and not in each callback.
constexpr uint16_t kNameFlag = OBJ_ARG_NONEMPTY;

// Zeroed until the end of atalk_register_objects, which gives each its class and name and binds it
// to its collection node. The *_at functions take their nodes from here.
obj_set_t volume_set;
obj_set_t nbp_set;
obj_set_t session_set;

// The error of a refused operation: its message, else the member's text.
value_t refusal(const char *message, const char *fixed)
{
    // The message goes through "%s" because it may contain a percent sign, which would otherwise
    // be read as a format directive. Both a null and an empty message select the fixed text.
    return val_error("%s", message && *message ? message : fixed);
}

// Takes the row by value and returns the changed copy, so a table entry can be wrapped in place.
// The flags are assigned, not added: whatever obj_method had put in method_flags is replaced, and
// the caller must pass the full set.
constexpr obj_member_t flagged(obj_member_t member, uint32_t flags)
{
    member.method_flags = flags;
    return member;
}

constexpr uint32_t kMutate = OBJ_METHOD_MUTATE;
// Includes the mutate bit as well, since flagged replaces the flags and a destructive method also
// changes state.
constexpr uint32_t kDestroy = OBJ_METHOD_DESTRUCTIVE | OBJ_METHOD_MUTATE;

// Gives null for an argument that was left out or is not a string, so callers need no count or
// kind check of their own. The pointer is the argument's own text and must not be freed or kept
// after the call.
const char *text_arg(const value_t *args, int argc, int i)
{
    return i < argc && args[i].kind == VK_STRING ? args[i].s : nullptr;
}

// A list of strings, or the error "out of memory".
value_t string_list(const char *const *texts, size_t count)
{
    // calloc(0) may return null, which would look like a failed allocation. Asking for at least
    // one element keeps null meaning out of memory, and an empty list still gets a real block.
    value_t *items = static_cast<value_t *>(std::calloc(count ? count : 1, sizeof(value_t)));
    if (!items)
        return val_error("out of memory");
    for (size_t i = 0; i < count; i++)
        items[i] = val_str(texts[i]);
    // The list takes over the block, so it is not freed here.
    return val_list(items, count);
}

// ---- appletalk ---------------------------------------------------------------------

void get_link_enabled(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(atalk_enabled());
}

// out is written on refusal only; after success it stays as the caller prepared it. The value
// belongs to the setter and is freed on both paths, which is why there is no early return.
void set_link_enabled(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (atalk_set_enabled(value_truthy(&value), message, sizeof message) != 0)
        *out = refusal(message, "cannot change the link state");
    value_free(&value);
}

void get_node_id(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(1, (uint64_t)atalk_node_id());
}

const obj_member_t appletalk_members[] = {
    obj_attr("enabled", "Attach the AppleTalk stack to the SCC link", VK_BOOL, 1, get_link_enabled,
             set_link_enabled),
    obj_attr("node_id", "Current LLAP node ID (0 while the stack is detached)", VK_UINT, 1,
             get_node_id),
};

const obj_class_t appletalk_class = {
    .name = "appletalk",
    .members = appletalk_members,
    .count = sizeof appletalk_members / sizeof appletalk_members[0],
    .doc = "Simulated AppleTalk network: file server, printer, program linking"};

// ---- appletalk.stats ---------------------------------------------------------------

void get_link_stat(value_t *out, obj_node_t *, const obj_member_t *member)
{
    *out = obj_get_u64_at(atalk_stats_block(), member);
}

// The field name serves twice, as the public attribute name and as the offset that get_link_stat
// reads at. Renaming a field of atalk_stats_t therefore renames the attribute, and a field listed
// here must be 64 bits wide. The block is looked up on every read because the counters belong to
// whichever stack is active, so the node itself carries no data pointer.
#define LINK_STAT(field, doc)                                                                      \
    obj_attr(#field, doc, VK_UINT, 8, get_link_stat, nullptr, offsetof(atalk_stats_t, field))

const obj_member_t link_stats_members[] = {
    LINK_STAT(llap_rx, "LLAP frames received"),
    LINK_STAT(llap_tx, "LLAP frames transmitted"),
    LINK_STAT(elap_rx, "EtherTalk frames received (DDP and AARP)"),
    LINK_STAT(elap_tx, "EtherTalk frames transmitted"),
    LINK_STAT(malformed, "Frames discarded as malformed, at any layer"),
    LINK_STAT(unhandled, "Well-formed frames nothing here serves"),
    LINK_STAT(tx_dropped, "Frames the stack gave up transmitting"),
    LINK_STAT(ddp_in, "DDP datagrams delivered inbound"),
    LINK_STAT(ddp_out, "DDP datagrams sent"),
    LINK_STAT(atp_requests, "ATP transactions this host originated"),
    LINK_STAT(atp_retries, "ATP request retransmissions"),
    LINK_STAT(nbp_packets, "NBP packets processed"),
};
#undef LINK_STAT

const obj_class_t link_stats_class = {
    .name = "atalk_stats",
    .members = link_stats_members,
    .count = sizeof link_stats_members / sizeof link_stats_members[0],
    .doc = "Protocol counters of the active stack (all 0 when none is active)"};

// ---- appletalk.nbp ----------------------------------------------------------------

enum nbp_field_t { NBP_OBJECT, NBP_TYPE, NBP_ZONE, NBP_SOCKET, NBP_NODE };

// One getter for all five columns, chosen by the row's user value. If the slot has been emptied
// since the node was handed out, the record is reset, so the caller reads empty strings and zeros
// and not a partly filled entry.
void get_nbp_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    nbp_entry_info_t info{};
    if (!nbp_entry_get(obj_index(node), &info))
        info = nbp_entry_info_t{};
    switch (member->user) {
    case NBP_OBJECT:
        *out = val_str(info.object);
        break;
    case NBP_TYPE:
        *out = val_str(info.type);
        break;
    case NBP_ZONE:
        *out = val_str(info.zone);
        break;
    // The mask keeps the number inside the one byte the attribute declares: 0x1FE would read as
    // 0xFE.
    case NBP_SOCKET:
        *out = val_uint(1, info.socket & 0xFF);
        break;
    // Stands for NBP_NODE. A field added to nbp_field_t without its own case would silently report
    // the node number.
    default:
        *out = val_uint(1, info.node & 0xFF);
        break;
    }
}

const obj_member_t nbp_entry_members[] = {
    obj_attr("object", "NBP object name", VK_STRING, 0, get_nbp_field, nullptr, NBP_OBJECT),
    obj_attr("type", "NBP entity type", VK_STRING, 0, get_nbp_field, nullptr, NBP_TYPE),
    obj_attr("zone", "NBP zone", VK_STRING, 0, get_nbp_field, nullptr, NBP_ZONE),
    obj_attr("socket", "DDP socket the entity answers on", VK_UINT, 1, get_nbp_field, nullptr,
             NBP_SOCKET),
    obj_attr("node", "LLAP node the entity lives on", VK_UINT, 1, get_nbp_field, nullptr, NBP_NODE),
};

const obj_class_t nbp_entry_class = {.name = "atalk_nbp_entry",
                                     .members = nbp_entry_members,
                                     .count =
                                         sizeof nbp_entry_members / sizeof nbp_entry_members[0],
                                     .doc = "One entity this host advertises over NBP"};

// Bounds come first, so the registry is not asked about a negative or oversized index. An unused
// slot gives null, which lets the collection have gaps.
obj_node_t *nbp_at(obj_node_t *, int index)
{
    return index >= 0 && index < kNbpSlots && nbp_entry_used(index)
               ? obj_set_at(&nbp_set, index, nullptr)
               : nullptr;
}

// The key is compared with the object name alone, byte for byte and case included. Where two
// entities share a name, say a server in slot 2 and a printer in slot 5 both called Office, the
// key finds slot 2 and the other is reached by index. A null key finds nothing.
obj_node_t *nbp_lookup(obj_node_t *node, const char *key)
{
    // The scan covers the registry's own size, but the hit still passes through nbp_at, so a match
    // in slot 16 or higher yields null.
    int size = nbp_registry_size();
    for (int i = 0; key && i < size; i++) {
        nbp_entry_info_t info{};
        if (nbp_entry_used(i) && nbp_entry_get(i, &info) && !std::strcmp(info.object, key))
            return nbp_at(node, i);
    }
    return nullptr;
}

const obj_collection_desc_t nbp_desc = {.collection = {.element_class = &nbp_entry_class,
                                                       .by_index = {.get = nbp_at},
                                                       .count = kNbpSlots,
                                                       .by_key = {.lookup = nbp_lookup}},
                                        .class_name = "atalk_nbp",
                                        .class_doc = "The entities this host advertises over NBP",
                                        .entries_doc = "Every entity this host advertises"};

// ---- appletalk.afp ----------------------------------------------------------------

void get_afp_enabled(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(afp_enabled());
}

// Same contract as set_link_enabled: a non-zero result becomes the error, success leaves out
// alone, and the value is freed last.
void set_afp_enabled(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (afp_set_enabled(value_truthy(&value), message, sizeof message) != 0)
        *out = refusal(message, "cannot change the AFP server state");
    value_free(&value);
}

void get_afp_name(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_str(afp_server_name());
}

// value_text may point into the value itself, so the value has to stay alive until the rename has
// returned. Freeing it earlier would hand the server a dangling name.
void set_afp_name(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (afp_set_server_name(value_text(&value), message, sizeof message) != 0)
        *out = refusal(message, "cannot rename the AFP server");
    value_free(&value);
}

void get_afp_message(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_str(afp_server_message());
}

// As with the name, the text is borrowed from the value and the free must stay last.
void set_afp_message(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (afp_set_server_message(value_text(&value), message, sizeof message) != 0)
        *out = refusal(message, "cannot set the server message");
    value_free(&value);
}

void get_afp_versions(value_t *out, obj_node_t *, const obj_member_t *)
{
    // A null table or a count of zero or less becomes an empty list, which also keeps a negative
    // count from turning into a huge size_t.
    int count = 0;
    const char *const *versions = afp_versions(&count);
    *out = string_list(versions, versions && count > 0 ? (size_t)count : 0);
}

// The name row is spelled out field by field to carry value_flags, which marks an empty name as
// unacceptable. The message row has no such mark, so an empty message can reach
// afp_set_server_message.
const obj_member_t afp_members[] = {
    obj_attr("enabled", "Serve AFP and advertise the server over NBP", VK_BOOL, 1, get_afp_enabled,
             set_afp_enabled),
    {.kind = OBJ_MEMBER_ATTR,
     .name = "name",
     .doc = "NBP object name; the setter re-registers the advertisement",
     .value_kind = VK_STRING,
     .value_flags = kNameFlag,
     .getter = get_afp_name,
     .setter = set_afp_name},
    obj_attr("message", "Server message clients fetch with FPGetSrvrMsg", VK_STRING, 0,
             get_afp_message, set_afp_message),
    obj_attr("versions", "AFP versions this server implements and advertises", VK_LIST, 0,
             get_afp_versions),
};

const obj_class_t afp_class = {
    .name = "atalk_afp",
    .members = afp_members,
    .count = sizeof afp_members / sizeof afp_members[0],
    .doc = "The host AFP file server: exported volumes, server name and message"};

// ---- appletalk.afp.volumes ---------------------------------------------------------

enum volume_field_t {
    VOL_NAME,
    VOL_PATH,
    VOL_ID,
    VOL_OPEN_FORKS,
    VOL_SESSIONS,
    VOL_GENERATION,
    VOL_CNIDS,
};

// The slot index is all this needs from the node. A name or path that comes back null, as for a
// slot with no volume, is shown as an empty string, so the attribute keeps its string type.
void get_volume_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    int i = obj_index(node);
    const char *text = nullptr;
    switch (member->user) {
    case VOL_NAME:
        text = afp_volume_name(i);
        *out = val_str(text ? text : "");
        break;
    case VOL_PATH:
        text = afp_volume_path(i);
        *out = val_str(text ? text : "");
        break;
    case VOL_ID:
        *out = val_uint(2, afp_volume_id(i));
        break;
    case VOL_OPEN_FORKS:
        *out = val_uint(4, afp_volume_open_forks(i));
        break;
    case VOL_SESSIONS:
        *out = val_uint(4, afp_volume_sessions_using(i));
        break;
    case VOL_GENERATION:
        *out = val_uint(4, afp_volume_catalog_generation(i));
        break;
    // Stands for VOL_CNIDS; a new volume_field_t value needs its own case above or it will read as
    // the CNID count.
    default:
        *out = val_uint(4, afp_volume_cnid_count(i));
        break;
    }
}

// Withdrawal goes by name, so the method first turns its slot back into a name and then uses the
// same operation as the collection's remove.
void method_volume_remove(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    const char *name = afp_volume_name(obj_index(node));
    // A caller can still hold this node after the volume has gone, for instance by calling remove
    // twice. The second call ends here and does not pass an empty name on.
    if (!name || !*name) {
        *out = val_error("volume already removed");
        return;
    }
    // The name is the owner's storage, and the removal may clear or reuse it while still working
    // with it, so a local copy is passed. The buffer holds 63 characters, well above the 32 the
    // add method documents.
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", name);
    char message[kMessage] = "";
    if (afp_volume_remove(copy, message, sizeof message) != 0)
        *out = refusal(message, "cannot remove the volume");
}

const obj_member_t volume_members[] = {
    obj_attr("name", "AFP volume name as clients see it", VK_STRING, 0, get_volume_field, nullptr,
             VOL_NAME),
    obj_attr("path", "Host directory backing the volume", VK_STRING, 0, get_volume_field, nullptr,
             VOL_PATH, 0, VF_PATH),
    obj_attr("vol_id", "Wire volume identifier", VK_UINT, 2, get_volume_field, nullptr, VOL_ID),
    obj_attr("open_forks", "Forks currently open on this volume", VK_UINT, 4, get_volume_field,
             nullptr, VOL_OPEN_FORKS),
    obj_attr("sessions_using", "Sessions that have this volume open", VK_UINT, 4, get_volume_field,
             nullptr, VOL_SESSIONS),
    obj_attr("catalog_generation",
             "CNID catalog generation; bumped by compaction and tombstone sweeps", VK_UINT, 4,
             get_volume_field, nullptr, VOL_GENERATION),
    obj_attr("cnid_count", "Live entries in the CNID catalog", VK_UINT, 4, get_volume_field,
             nullptr, VOL_CNIDS),
    flagged(
        obj_method("remove", "Withdraw this AFP volume", nullptr, 0, VK_NONE, method_volume_remove),
        kDestroy),
};

const obj_class_t volume_class = {.name = "atalk_volume",
                                  .members = volume_members,
                                  .count = sizeof volume_members / sizeof volume_members[0],
                                  .doc = "One AFP volume of the host file server"};

// Used for access by index, by name and for the result of add, so the slot bound and the in-use
// test live in this one place.
obj_node_t *volume_at(obj_node_t *, int index)
{
    return index >= 0 && index < kVolumeSlots && afp_volume_used(index)
               ? obj_set_at(&volume_set, index, nullptr)
               : nullptr;
}

// There is no separate test for a name that is not found: a negative slot from afp_volume_find
// fails the bounds check in volume_at and comes out as null.
obj_node_t *volume_lookup(obj_node_t *node, const char *key)
{
    return key ? volume_at(node, afp_volume_find(key)) : nullptr;
}

// Resolves the host path first, then adds the volume, and finally turns the slot number into the
// object that is returned. Argument 0 is the name and argument 1 the path, in the order of
// volumes_add_args.
void method_volumes_add(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                        value_t *args)
{
    const char *path = text_arg(args, argc, 1);
    // Passed along with path so that files_host_path has somewhere to keep text that path may
    // point at afterwards. It must therefore live until afp_volume_add has returned. When the call
    // returns false, the method stops with out as that call left it.
    std::string held;
    if (!files_host_path(out, "appletalk.afp.volumes.add", &path, &held))
        return;
    char message[kMessage] = "";
    int slot = afp_volume_add(text_arg(args, argc, 0), path, message, sizeof message);
    // The add operation returns a slot, so 0 is a success and only a negative number is a refusal;
    // the remove operations are tested against 0 instead.
    if (slot < 0) {
        *out = refusal(message, "cannot add the volume");
        return;
    }
    // The volume exists by now, so failing to get a node for it is not an error. A slot outside
    // the collection's window, such as 8, gives an empty result while the volume stays published.
    obj_node_t *volume = slot < kVolumeSlots ? volume_at(node, slot) : nullptr;
    *out = volume ? val_object(volume) : val_none();
}

// On success out is not touched, in keeping with the VK_NONE result declared in the table.
void method_volumes_remove(value_t *out, obj_node_t *, const obj_member_t *, int argc,
                           value_t *args)
{
    char message[kMessage] = "";
    if (afp_volume_remove(text_arg(args, argc, 0), message, sizeof message) != 0)
        *out = refusal(message, "cannot remove the volume");
}

const obj_arg_t volumes_add_args[] = {
    {.name = "name",
     .kind = VK_STRING,
     .flags = kNameFlag,
     .doc = "Volume name as clients see it (max 32 chars)"},
    {.name = "path",
     .kind = VK_STRING,
     .flags = kNameFlag,
     .presentation = VF_PATH,
     .doc = "Host directory to publish"},
};
// A single argument, since volume names identify a volume within this server; its position must
// match the index method_volumes_remove reads.
const obj_arg_t volumes_remove_args[] = {
    {.name = "name", .kind = VK_STRING, .flags = kNameFlag, .doc = "Volume name to withdraw"},
};

const obj_member_t volumes_members[] = {
    flagged(obj_method("add", "Publish a host directory as an AFP volume; returns the new volume",
                       volumes_add_args, 2, VK_OBJECT, method_volumes_add, "the new volume"),
            kMutate),
    flagged(obj_method("remove", "Withdraw an AFP volume by name", volumes_remove_args, 1, VK_NONE,
                       method_volumes_remove),
            kDestroy),
};

const obj_collection_desc_t volumes_desc = {
    .collection = {.element_class = &volume_class,
                   .by_index = {.get = volume_at},
                   .count = kVolumeSlots,
                   .by_key = {.lookup = volume_lookup}},
    .class_name = "atalk_volumes",
    .class_doc = "Host directories exported as AFP volumes",
    .entries_doc = "The exported volumes, by slot or by name",
    .extra_members = volumes_members,
    .extra_count = sizeof volumes_members / sizeof volumes_members[0]};

// ---- appletalk.afp.sessions --------------------------------------------------------

enum session_field_t { SES_REF, SES_NODE, SES_SOCKET, SES_VERSION, SES_FORKS, SES_IDLE };

// Takes a fresh snapshot from ASP for each attribute read, so two attributes of one session may
// come from different moments. If the session has closed, the snapshot is zeroed and every column
// reads as 0 or empty.
void get_session_field(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    asp_session_view_t view{};
    if (!asp_session_info(obj_index(node), &view))
        view = asp_session_view_t{};
    switch (member->user) {
    // The view holds the reference in 32 bits while the attribute is two bytes wide, so the upper
    // half is cut: 0x10005 would read as 5.
    case SES_REF:
        *out = val_uint(2, view.session_ref & 0xFFFF);
        break;
    case SES_NODE:
        *out = val_uint(1, view.client_node & 0xFF);
        break;
    case SES_SOCKET:
        *out = val_uint(1, view.server_socket & 0xFF);
        break;
    case SES_VERSION:
        // Forces a terminator into the last of the 24 bytes, so val_str stops inside the array
        // even if the version text filled it.
        view.afp_version[sizeof view.afp_version - 1] = 0;
        *out = val_str(view.afp_version);
        break;
    case SES_FORKS:
        *out = val_uint(4, view.open_forks);
        break;
    // Stands for SES_IDLE, the one column here that needs the full 64 bits, because it counts
    // nanoseconds: 32 bits would wrap after about 4.3 seconds.
    default:
        *out = val_uint(8, view.idle_ns);
        break;
    }
}

const obj_member_t session_members[] = {
    obj_attr("session_ref", "ASP session reference", VK_UINT, 2, get_session_field, nullptr,
             SES_REF),
    obj_attr("client_node", "LLAP node of the workstation", VK_UINT, 1, get_session_field, nullptr,
             SES_NODE),
    obj_attr("server_socket",
             "Socket of the file server the session is with (appletalk.nbp shows whose)", VK_UINT,
             1, get_session_field, nullptr, SES_SOCKET),
    obj_attr("afp_version", "AFP version negotiated at login", VK_STRING, 0, get_session_field,
             nullptr, SES_VERSION),
    obj_attr("open_forks", "Forks this session holds open", VK_UINT, 4, get_session_field, nullptr,
             SES_FORKS),
    obj_attr("idle_ns", "Emulated nanoseconds since the last packet from this client", VK_UINT, 8,
             get_session_field, nullptr, SES_IDLE),
};

const obj_class_t session_class = {.name = "atalk_session",
                                   .members = session_members,
                                   .count = sizeof session_members / sizeof session_members[0],
                                   .doc = "One ASP session of a workstation with a file server"};

// Slots are those of the ASP session table and may have gaps. A session keeps its index while it
// is open, but a later session can take the same index, so session_ref is the better identity.
obj_node_t *session_at(obj_node_t *, int index)
{
    return index >= 0 && index < kSessionSlots && asp_session_used(index)
               ? obj_set_at(&session_set, index, nullptr)
               : nullptr;
}

// No by_key entry is given: a session has no name, and its reference is a number that could be
// confused with a slot.
const obj_collection_desc_t sessions_desc = {.collection = {.element_class = &session_class,
                                                            .by_index = {.get = session_at},
                                                            .count = kSessionSlots},
                                             .class_name = "atalk_sessions",
                                             .class_doc =
                                                 "Workstation sessions with the file servers",
                                             .entries_doc = "The open sessions, by slot"};

// ---- appletalk.afp.stats -----------------------------------------------------------

void get_errors_by_code(value_t *out, obj_node_t *, const obj_member_t *)
{
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        *out = val_error("out of memory");
        return;
    }
    int32_t code = 0;
    uint64_t count = 0;
    // Walks the owner's list by position until it answers non-zero, so the number of codes need
    // not be known in advance. With no errors so far the loop does not run and the map is empty.
    for (int n = 0; afp_stats_error_at(n, &code, &count) == 0; n++) {
        char key[16];
        // Map keys are text, so a result code is written in decimal with its sign: -5019 becomes
        // "-5019". Sixteen bytes hold any 32-bit value, which needs at most 11 characters and a
        // terminator.
        std::snprintf(key, sizeof key, "%d", (int)code);
        value_map_builder_put(b, key, val_uint(8, count));
    }
    *out = value_map_builder_finish(b);
}

void get_ok_by_command(value_t *out, obj_node_t *, const obj_member_t *)
{
    value_map_builder_t *b = value_map_builder_new();
    if (!b) {
        *out = val_error("out of memory");
        return;
    }
    const char *name = nullptr;
    uint64_t count = 0;
    // Same walk as for the errors, but the key is the command's name. A null name becomes an empty
    // key so that the builder is not given a null string.
    for (int n = 0; afp_stats_ok_at(n, &name, &count) == 0; n++)
        value_map_builder_put(b, name ? name : "", val_uint(8, count));
    *out = value_map_builder_finish(b);
}

// Unlike LINK_STAT, this uses the stock getter, which reads at the offset from the node's data
// pointer. atalk_register_objects supplies afp_stats() there, so that block has to stay at one
// address for as long as the tree exists.
#define AFP_STAT(field, doc)                                                                       \
    obj_attr(#field, doc, VK_UINT, 8, obj_get_u64_field, nullptr, offsetof(afp_stats_t, field))

const obj_member_t afp_stats_members[] = {
    AFP_STAT(commands_served, "AFP commands dispatched"),
    AFP_STAT(bytes_read, "Bytes served through FPRead"),
    AFP_STAT(bytes_written, "Bytes accepted through FPWrite"),
    AFP_STAT(errors, "Commands that returned a non-zero result"),
    AFP_STAT(open_forks, "Forks currently open across all volumes"),
    obj_attr("errors_by_code", "Result code -> occurrence count, for the codes seen so far", VK_MAP,
             0, get_errors_by_code),
    obj_attr("ok_by_command", "Command name -> times it returned NoErr, for the commands that have",
             VK_MAP, 0, get_ok_by_command),
};
#undef AFP_STAT

const obj_class_t afp_stats_class = {.name = "atalk_afp_stats",
                                     .members = afp_stats_members,
                                     .count =
                                         sizeof afp_stats_members / sizeof afp_stats_members[0],
                                     .doc = "Counters of the host AFP file server"};

// ---- appletalk.printer -------------------------------------------------------------

void get_printer_enabled(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(pap_printer_enabled());
}

// The printer's switch takes an int, so the value's truth is reduced to exactly 1 or 0 before the
// call.
void set_printer_enabled(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (pap_printer_set_enabled(value_truthy(&value) ? 1 : 0, message, sizeof message) != 0)
        *out = refusal(message, "cannot change the printer state");
    value_free(&value);
}

void get_printer_name(value_t *out, obj_node_t *, const obj_member_t *)
{
    const char *name = pap_printer_name();
    *out = val_str(name ? name : "");
}

// The new name is borrowed from the value until the rename has returned, so the free stays at the
// end.
void set_printer_name(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (pap_printer_rename(value_text(&value), message, sizeof message) != 0)
        *out = refusal(message, "cannot rename the printer");
    value_free(&value);
}

void get_printer_capture(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(pap_printer_capture());
}

// out is unnamed because the capture switch returns nothing and so has no refusal to report. The
// value must still be freed here.
void set_printer_capture(value_t *, obj_node_t *, const obj_member_t *, value_t value)
{
    pap_printer_set_capture(value_truthy(&value) ? 1 : 0);
    value_free(&value);
}

enum printer_field_t {
    PRN_STATUS,
    PRN_INTERPRETER,
    PRN_DOCUMENTS,
    PRN_LAST_PAGES,
    PRN_LAST_OUTCOME,
    PRN_JOBS,
    PRN_PERMANENT_JOBS,
};

// The printer is process-wide, so the node is ignored and the row's user value alone picks the
// answer. Null text is shown as empty, which keeps status and last_outcome strings even when the
// printer has nothing to say.
void get_printer_field(value_t *out, obj_node_t *, const obj_member_t *member)
{
    const char *text = nullptr;
    switch (member->user) {
    case PRN_STATUS:
        text = pap_printer_status();
        *out = val_str(text ? text : "");
        break;
    case PRN_INTERPRETER:
        *out = val_bool(pap_printer_has_interpreter());
        break;
    case PRN_DOCUMENTS:
        *out = val_int((int64_t)pap_printer_documents());
        break;
    case PRN_LAST_PAGES:
        *out = val_int((int64_t)pap_printer_last_pages());
        break;
    case PRN_LAST_OUTCOME:
        text = pap_printer_last_outcome();
        *out = val_str(text ? text : "");
        break;
    case PRN_JOBS:
        *out = val_int((int64_t)pap_printer_jobs());
        break;
    // Stands for PRN_PERMANENT_JOBS; a new printer_field_t value without a case would be reported
    // as that count.
    default:
        *out = val_int((int64_t)pap_printer_permanent_jobs());
        break;
    }
}

// Declared as returning a boolean, so success has to write true explicitly; the setters above can
// leave out alone.
void method_printer_restart(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    char message[kMessage] = "";
    if (pap_printer_restart(message, sizeof message) != 0)
        *out = refusal(message, "cannot restart the printer");
    else
        *out = val_bool(true);
}

const obj_member_t printer_members[] = {
    obj_attr("enabled", "Advertise the LaserWriter via NBP", VK_BOOL, 1, get_printer_enabled,
             set_printer_enabled),
    {.kind = OBJ_MEMBER_ATTR,
     .name = "name",
     .doc = "NBP entity name; the setter re-registers the advertisement",
     .value_kind = VK_STRING,
     .value_flags = kNameFlag,
     .getter = get_printer_name,
     .setter = set_printer_name},
    obj_attr("status", "PAP status string as the workstation reads it", VK_STRING, 0,
             get_printer_field, nullptr, PRN_STATUS),
    obj_attr("interpreter", "True when the build links the PostScript interpreter (KORVEN=1)",
             VK_BOOL, 1, get_printer_field, nullptr, PRN_INTERPRETER),
    obj_attr("capture",
             "Also hand each job's PostScript to the host: a .ps beside the PDF, or a download",
             VK_BOOL, 1, get_printer_capture, set_printer_capture),
    obj_attr("documents", "Documents the interpreter has handed to the platform", VK_INT, 8,
             get_printer_field, nullptr, PRN_DOCUMENTS),
    obj_attr("last_pages", "Pages of the last finished job", VK_INT, 8, get_printer_field, nullptr,
             PRN_LAST_PAGES),
    obj_attr("last_outcome",
             "Outcome of the last finished job: ok, error: <name> in <command>, budget", VK_STRING,
             0, get_printer_field, nullptr, PRN_LAST_OUTCOME),
    obj_attr("interpreter_jobs",
             "Jobs the printer has served since it was created (0 until its first job)", VK_INT, 8,
             get_printer_field, nullptr, PRN_JOBS),
    obj_attr("interpreter_permanent_jobs",
             "Of those, jobs whose changes exitserver made permanent (startjob is not counted)",
             VK_INT, 8, get_printer_field, nullptr, PRN_PERMANENT_JOBS),
    flagged(obj_method("restart",
                       "Power-cycle the printer: a job in progress is cut off, and what jobs made "
                       "permanent is lost",
                       nullptr, 0, VK_BOOL, method_printer_restart, "true once restarted"),
            kDestroy),
};

const obj_class_t printer_class = {
    .name = "atalk_printer",
    .members = printer_members,
    .count = sizeof printer_members / sizeof printer_members[0],
    .doc = "The emulated LaserWriter: status, captured documents, last job"};

// Reads through the node's data pointer, like AFP_STAT, here the block from pap_printer_stats().
// The field must be 64 bits wide, and its name becomes the attribute name.
#define PRINTER_STAT(field, doc)                                                                   \
    obj_attr(#field, doc, VK_UINT, 8, obj_get_u64_field, nullptr,                                  \
             offsetof(pap_printer_stats_t, field))

const obj_member_t printer_stats_members[] = {
    PRINTER_STAT(jobs, "Jobs that ran to their end"),
    PRINTER_STAT(aborts, "Jobs cut off: timeout, too large, closed early"),
    PRINTER_STAT(bytes, "PostScript bytes received"),
    PRINTER_STAT(captures, "Captures handed to the host (appletalk.printer.capture)"),
    PRINTER_STAT(last_capture, "Bytes in the last capture"),
};
#undef PRINTER_STAT

const obj_class_t printer_stats_class = {.name = "atalk_printer_stats",
                                         .members = printer_stats_members,
                                         .count = sizeof printer_stats_members /
                                                  sizeof printer_stats_members[0],
                                         .doc = "Counters of the emulated LaserWriter"};

// ---- appletalk.remote --------------------------------------------------------------

void get_remote_servers(value_t *out, obj_node_t *, const obj_member_t *)
{
    // Read once and used for both the allocation and the loop, so names cannot receive more
    // entries than it has room for.
    int max = afp_server_max();
    const char **names =
        static_cast<const char **>(std::calloc(max > 1 ? (size_t)max : 1, sizeof(char *)));
    if (!names) {
        *out = val_error("out of memory");
        return;
    }
    size_t count = 0;
    // Starts at 1 because server 0 is the one shown as appletalk.afp. With a maximum of 4, indexes
    // 1 to 3 are looked at, and unused ones with a null or empty name are skipped, so the list has
    // no gaps.
    for (int i = 1; i < max; i++) {
        const char *name = afp_server_name_at(i);
        if (name && *name)
            names[count++] = name;
    }
    *out = string_list(names, count);
    // Only the array of pointers was allocated here; the names themselves belong to the servers.
    std::free(names);
}

// Tries each pair of server and volume slot and keeps those with a URI, as one map per volume.
// Server 0 is included here, unlike in get_remote_servers.
void get_remote_volumes(value_t *out, obj_node_t *, const obj_member_t *)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    int servers = afp_server_max(), slots = afp_volume_max();
    for (int i = 0; i < servers; i++)
        for (int j = 0; j < slots; j++) {
            const char *name = nullptr, *uri = nullptr, *cache = nullptr;
            // A pair that is empty, or a volume without a URI, is not a remote volume and is
            // passed over.
            if (!afp_remote_volume_at(i, j, &name, &uri, &cache) || !uri || !*uri)
                continue;
            value_map_builder_t *b = value_map_builder_new();
            if (!b)
                continue;
            const char *server = afp_server_name_at(i);
            value_map_builder_put(b, "server", val_str(server));
            value_map_builder_put(b, "name", val_str(name));
            value_map_builder_put(b, "uri", val_str(uri));
            value_map_builder_put(b, "path", val_str(cache));
            // The list grows as it is filled, since the number of remote volumes is not known
            // beforehand. If it cannot grow, the maps gathered so far are wrapped in a list so
            // that one value_free releases them together with their array.
            if (!value_list_append(&items, &count, &capacity, value_map_builder_finish(b))) {
                value_t partial = val_list(items, count);
                value_free(&partial);
                *out = val_error("out of memory");
                return;
            }
        }
    // With no remote volumes nothing has been appended and items is still null. A one-element
    // block is allocated so that the empty list has real storage, as in string_list.
    if (!items && !(items = static_cast<value_t *>(std::calloc(1, sizeof(value_t))))) {
        *out = val_error("out of memory");
        return;
    }
    *out = val_list(items, count);
}

// Shows the requests that still wait for an answer; the id in each map is what the complete method
// takes to settle it.
void get_remote_requests(value_t *out, obj_node_t *, const obj_member_t *)
{
    size_t capacity = 8, count = 0;
    value_t *items = static_cast<value_t *>(std::calloc(capacity, sizeof(value_t)));
    if (!items) {
        *out = val_error("out of memory");
        return;
    }
    uint32_t id = 0;
    const char *op = nullptr, *uri = nullptr, *dest = nullptr;
    for (int n = 0; afp_remote_request_at(n, &id, &op, &uri, &dest); n++) {
        // Room starts at 8 and doubles when full, so the ninth request moves the array to 16
        // places.
        if (count == capacity) {
            auto *grown =
                static_cast<value_t *>(std::realloc(items, capacity * 2 * sizeof(value_t)));
            // A failed realloc leaves the old block valid, so the requests collected so far are
            // still returned. Assigning straight to items would lose that block.
            if (!grown)
                break;
            items = grown;
            capacity *= 2;
        }
        value_map_builder_t *b = value_map_builder_new();
        if (!b)
            break;
        value_map_builder_put(b, "id", val_uint(4, id));
        value_map_builder_put(b, "op", val_str(op));
        value_map_builder_put(b, "uri", val_str(uri));
        value_map_builder_put(b, "dest", val_str(dest));
        items[count++] = value_map_builder_finish(b);
    }
    *out = val_list(items, count);
}

void get_unpack_limit(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(8, afp_remote_unpack_limit());
}

// The conversion must come before the free, since it reads the value. There is no message buffer
// because the operation has no way to refuse.
void set_unpack_limit(value_t *, obj_node_t *, const obj_member_t *, value_t value)
{
    afp_remote_set_unpack_limit(value_to_uint(&value, nullptr));
    value_free(&value);
}

void get_remote_issued(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, afp_remote_issued());
}

void get_remote_failed(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_uint(4, afp_remote_failed());
}

// The operation returns the new server's index, so 0 or more means success. The caller gets true
// and not the index, since servers are addressed by name in this class.
void method_add_server(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    char message[kMessage] = "";
    if (afp_server_add(text_arg(args, argc, 0), message, sizeof message) < 0)
        *out = refusal(message, "cannot add the server");
    else
        *out = val_bool(true);
}

// Here 0 is success and anything else a refusal, the opposite reading of the index that add_server
// receives.
void method_remove_server(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    char message[kMessage] = "";
    if (afp_server_remove(text_arg(args, argc, 0), message, sizeof message) != 0)
        *out = refusal(message, "cannot remove the server");
    else
        *out = val_bool(true);
}

// Only the cache folder, argument 3, is a host path and is resolved first; the URI is passed on as
// given. held must outlive the add call because cache may point into it.
void method_add_volume(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *cache = text_arg(args, argc, 3);
    std::string held;
    if (!files_host_path(out, "appletalk.remote.add_volume", &cache, &held))
        return;
    char message[kMessage] = "";
    if (afp_remote_add_volume(text_arg(args, argc, 0), text_arg(args, argc, 1),
                              text_arg(args, argc, 2), cache, message, sizeof message) < 0)
        *out = refusal(message, "cannot add the volume");
    else
        *out = val_bool(true);
}

// Takes the server as well as the volume name, since two servers may each have a volume of the
// same name.
void method_remove_volume(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    char message[kMessage] = "";
    if (afp_remote_remove_volume(text_arg(args, argc, 0), text_arg(args, argc, 1), message,
                                 sizeof message) != 0)
        *out = refusal(message, "cannot remove the volume");
    else
        *out = val_bool(true);
}

// The one method here with no message buffer: its text argument travels to the request as the
// reason for failure. A refusal can mean just that no request has this id, so the error is
// composed here.
void method_complete(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // A missing argument falls back to 0, and a status of 0 counts as success, so a failing
    // provider has to pass a non-zero status explicitly.
    uint32_t id = argc > 0 ? (uint32_t)value_to_uint(&args[0], nullptr) : 0;
    int status = argc > 1 ? (int)value_to_int(&args[1], nullptr) : 0;
    const char *message = text_arg(args, argc, 2);
    if (afp_remote_complete(id, status, message ? message : "") != 0)
        *out = val_error("no request %u is waiting", id);
    else
        *out = val_bool(true);
}

const obj_arg_t server_name_args[] = {
    {.name = "name",
     .kind = VK_STRING,
     .flags = kNameFlag,
     .doc = "Server name, as the Chooser shows it"},
};
// The order matters: method_add_volume reads these by position, with the cache at index 3. VF_PATH
// marks that one as a host path.
const obj_arg_t add_volume_args[] = {
    {.name = "server", .kind = VK_STRING, .flags = kNameFlag, .doc = "Server the volume is on"},
    {.name = "name", .kind = VK_STRING, .flags = kNameFlag, .doc = "Volume name (max 27 chars)"},
    {.name = "uri", .kind = VK_STRING, .flags = kNameFlag, .doc = "The provider's URI of its root"},
    {.name = "cache",
     .kind = VK_STRING,
     .flags = kNameFlag,
     .presentation = VF_PATH,
     .doc = "Host folder that caches it"},
};
const obj_arg_t remove_volume_args[] = {
    {.name = "server", .kind = VK_STRING, .flags = kNameFlag, .doc = "Server the volume is on"},
    {.name = "name", .kind = VK_STRING, .flags = kNameFlag, .doc = "Volume name"},
};
// The message may be left out, but if given it may not be empty. Leaving it out reaches
// method_complete as null and is passed on as "".
const obj_arg_t complete_args[] = {
    {.name = "id", .kind = VK_UINT, .width = 4, .doc = "The request's id"},
    {.name = "status",
     .kind = VK_INT,
     .doc = "0: the result is at the request's dest; else it failed"},
    {.name = "message",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL | kNameFlag,
     .doc = "Why it failed",
     .default_doc = "no reason"},
};

const obj_member_t remote_members[] = {
    obj_attr("servers", "Names of the file servers beside appletalk.afp", VK_LIST, 0,
             get_remote_servers),
    obj_attr("volumes", "Remote volumes: server, name, uri and cache path", VK_LIST, 0,
             get_remote_volumes),
    obj_attr("requests", "Requests waiting for the page's providers: id, op, uri, dest", VK_LIST, 0,
             get_remote_requests),
    obj_attr("unpack_limit",
             "Archives and disk images up to this many bytes are shown as the folders they "
             "unpack to",
             VK_UINT, 8, get_unpack_limit, set_unpack_limit),
    obj_attr("issued", "Requests issued since start", VK_UINT, 4, get_remote_issued),
    obj_attr("failed", "Requests that failed since start", VK_UINT, 4, get_remote_failed),
    flagged(obj_method("add_server",
                       "Add a file server to the network: its own Chooser entry, no volumes yet",
                       server_name_args, 1, VK_BOOL, method_add_server, "true once added"),
            kMutate),
    flagged(obj_method("remove_server", "Withdraw a server added with add_server, with its volumes",
                       server_name_args, 1, VK_BOOL, method_remove_server, "true once withdrawn"),
            kDestroy),
    flagged(obj_method("add_volume", "Publish a remote tree as a read-only volume of a server",
                       add_volume_args, 4, VK_BOOL, method_add_volume, "true once published"),
            kMutate),
    flagged(obj_method("remove_volume", "Withdraw a volume of a server", remove_volume_args, 2,
                       VK_BOOL, method_remove_volume, "true once withdrawn"),
            kDestroy),
    flagged(obj_method("complete",
                       "Answer a request: its result is at its dest (status 0), or it failed",
                       complete_args, 3, VK_BOOL, method_complete, "true once answered"),
            kMutate),
};

const obj_class_t remote_class = {
    .name = "atalk_remote",
    .members = remote_members,
    .count = sizeof remote_members / sizeof remote_members[0],
    .doc = "Further file servers beside appletalk.afp and their read-only remote volumes, "
           "filled from a public archive web site, web file indexes or host folders"};

// A collection node attached under parent, or NULL.
obj_node_t *attach_collection(obj_node_t *parent, const obj_collection_desc_t *desc, void *data,
                              const char *name, const char *label, int order, uint16_t category)
{
    // Accepting a null parent lets atalk_register_objects chain calls without checks: if a node
    // could not be made, its children are quietly left out.
    if (!parent)
        return nullptr;
    obj_node_t *node = obj_new_collection(desc, data, name);
    if (!node)
        return nullptr;
    // A null label leaves the node with whatever label it has by default.
    if (label)
        obj_set_label(node, label);
    obj_set_order(node, order);
    obj_set_category(node, category);
    // Label, order and category are set before the node joins its parent, so it does not appear in
    // the tree half described.
    obj_attach(parent, node);
    return node;
}

obj_node_t *attach(obj_node_t *parent, const obj_class_t *cls, void *data, const char *name,
                   const char *label, int order, uint16_t category)
{
    // Same null rule as attach_collection. obj_new_child takes parent, label and order itself,
    // which leaves only the category to set.
    if (!parent)
        return nullptr;
    obj_node_t *node = obj_new_child(parent, cls, data, name, label, order);
    if (node)
        obj_set_category(node, category);
    return node;
}

}  // namespace

void atalk_remote_register_objects(obj_node_t *parent)
{
    // Null data, because these callbacks ask the remote module directly. Order 6 places the node
    // after the printer at 4.
    attach(parent, &remote_class, nullptr, "remote", "Remote File Servers", 6, 0);
}

namespace {
// Stays null until the tree is built, and also if the root could not be allocated.
obj_node_t *g_appletalk_root;
}

// Builds the tree on first use, so callers need not care whether registration has run. The result
// is null if the root could not be made.
obj_node_t *appletalk_node(void)
{
    atalk_register_objects();
    return g_appletalk_root;
}

void atalk_register_objects(void)
{
    // Makes repeated calls harmless; a second build would attach a second appletalk root. The flag
    // is set before any work, so a call that comes back here during registration returns at once,
    // and a failed attempt is not repeated.
    static bool built;
    if (built)
        return;
    built = true;
    obj_node_t *root = obj_new(&appletalk_class, nullptr, "appletalk");
    if (!root)
        return;
    // Stored before the subtrees are registered, so appletalk_node already returns the root if it
    // is called from one of the register functions below.
    g_appletalk_root = root;
    obj_set_order(root, 100);
    obj_set_domain(root, OBJ_DOMAIN_NETWORK);
    obj_attach(emu(), root);

    attach(root, &link_stats_class, nullptr, "stats", nullptr, 1, OBJ_CATEGORY_ADVANCED);
    obj_node_t *nbp =
        attach_collection(root, &nbp_desc, nullptr, "nbp", nullptr, 2, OBJ_CATEGORY_ADVANCED);
    obj_node_t *afp = attach(root, &afp_class, nullptr, "afp", "File Server", 3, 0);
    obj_node_t *volumes = attach_collection(afp, &volumes_desc, nullptr, "volumes", nullptr, 1, 0);
    obj_node_t *sessions = attach_collection(afp, &sessions_desc, nullptr, "sessions", nullptr, 2,
                                             OBJ_CATEGORY_ADVANCED);
    // The cast is needed because nodes carry a plain void pointer. The rows built by AFP_STAT have
    // no setter, so nothing is written through it.
    attach(afp, &afp_stats_class, const_cast<afp_stats_t *>(afp_stats()), "stats", nullptr, 3,
           OBJ_CATEGORY_ADVANCED);
    obj_node_t *printer = attach(root, &printer_class, nullptr, "printer", nullptr, 4, 0);
    attach(printer, &printer_stats_class, const_cast<pap_printer_stats_t *>(pap_printer_stats()),
           "stats", nullptr, 1, OBJ_CATEGORY_ADVANCED);

    // These register functions add their own children and come after the root is attached, so they
    // extend a tree that is already reachable.
    atalk_remote_register_objects(root);
    adsp_register_objects(root);
    ppctoolbox_register_objects(root);
    aevt_register_objects(root);

    // Each set is assigned in full before it is bound, because the assignment overwrites the whole
    // record and would wipe out an earlier binding.
    volume_set = obj_set_t{.cls = &volume_class, .name = "volume"};
    nbp_set = obj_set_t{.cls = &nbp_entry_class, .name = "entry"};
    session_set = obj_set_t{.cls = &session_class, .name = "session"};
    // A collection that could not be created is null and its set stays unbound; the other
    // collections are not affected.
    if (volumes)
        obj_set_bind(&volume_set, volumes);
    if (nbp)
        obj_set_bind(&nbp_set, nbp);
    if (sessions)
        obj_set_bind(&session_set, sessions);
}
