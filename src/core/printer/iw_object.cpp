// The `imagewriter` node: settings, live figures and the printer's commands.

#include <cstdlib>
#include <cstring>

#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/printer/iw_printer.h"
#include "core/scheduler/scheduler.h"

namespace {

// The cast is unchecked, so a node of this class has to carry an imagewriter_t as its object data.
// The getters, and the setters and methods that touch the device, reach it through here.
imagewriter_t *dev(const obj_node_t *node)
{
    return static_cast<imagewriter_t *>(obj_data(node));
}

// True means the change is refused and the error is already in `out`; false leaves `out`
// untouched, so the caller can go on to store the value. The setters for model, color_ribbon,
// paper, paper_mode, buffer_model, resolution, dot_shape and tof_offset call it. The other
// settings may change in the middle of a job.
bool refuse_printing(value_t *out, const imagewriter_t *d, const char *member)
{
    if (!d->job.busy)
        return false;
    *out = val_error("%s: the printer is printing; eject() first", member);
    return true;
}

// The text of a string value, or NULL.
const char *text_of(const value_t &v)
{
    // Setters test the result before strcmp, so a number or boolean given to a text attribute ends
    // in their "expected ..." error and not in a null dereference.
    return v.kind == VK_STRING ? v.s : nullptr;
}

// A boolean counts as it stands and any other kind is read as a number, so `selected = 2` means on
// and `selected = 0` means off.
bool truthy(const value_t &v)
{
    bool ok = false;
    if (v.kind == VK_BOOL)
        return v.b != 0;
    return value_to_uint(&v, &ok) != 0;
}

// ---- Getters ----------------------------------------------------------------------

// One getter per attribute, each a read of the device.
template <value_t (*Read)(const imagewriter_t *)>
void getter(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = Read(dev(node));
}

// The position in the table is the number kept in settings.connection: "serial-b" is 2, and
// set_connection stores the index it finds here. Reordering the names would change the meaning of
// stored settings.
const char *const kConnections[4] = {"none", "serial-a", "serial-b", "localtalk"};
// Indexed by settings.buffer_model in the same way; get_buffer_model and set_buffer_model both
// depend on this order.
const char *const kBufferNames[3] = {"unlimited", "2k", "32k"};

// The unary plus turns the captureless lambda into a plain function pointer, which is what the
// Read template parameter takes. Each lambda thus produces its own getter instance with the
// signature the object system calls, and no data has to be carried along.
constexpr obj_getter_fn get_model = getter<+[](const imagewriter_t *d) {
    return val_str(d->settings.model == 1 ? "imagewriter2" : "imagewriter");
}>;
constexpr obj_getter_fn get_connection = getter<+[](const imagewriter_t *d) {
    // The mask keeps the index inside the four names whatever the byte holds; a stored 5 would
    // read as entry 1, "serial-a".
    return val_str(kConnections[d->settings.connection & 3]);
}>;
// The name comes from the iwpap module and not from this device, so nodes of this class all report
// the same one. set_localtalk_name likewise ignores its node.
constexpr obj_getter_fn get_localtalk_name =
    getter<+[](const imagewriter_t *) { return val_str(iwpap_name()); }>;
constexpr obj_getter_fn get_status =
    getter<+[](const imagewriter_t *d) { return val_str(d->status); }>;
constexpr obj_getter_fn get_busy =
    getter<+[](const imagewriter_t *d) { return val_bool(d->job.busy); }>;
constexpr obj_getter_fn get_dip1 =
    getter<+[](const imagewriter_t *d) { return val_uint(1, d->settings.dip1); }>;
constexpr obj_getter_fn get_dip2 =
    getter<+[](const imagewriter_t *d) { return val_uint(1, d->settings.dip2); }>;
constexpr obj_getter_fn get_color_ribbon =
    getter<+[](const imagewriter_t *d) { return val_bool(d->settings.color_ribbon); }>;
constexpr obj_getter_fn get_sheet_feeder =
    getter<+[](const imagewriter_t *d) { return val_bool(d->settings.sheet_feeder); }>;
constexpr obj_getter_fn get_paper = getter<+[](const imagewriter_t *d) {
    // An index past the five papers shows the first one instead of reading beyond the table.
    return val_str(iw_papers[d->settings.paper < 5 ? d->settings.paper : 0].name);
}>;
constexpr obj_getter_fn get_paper_mode = getter<+[](const imagewriter_t *d) {
    return val_str(d->settings.paper_mode == 1 ? "cut-sheet" : "continuous");
}>;
constexpr obj_getter_fn get_idle_timeout_ms =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->settings.idle_timeout_ms); }>;
constexpr obj_getter_fn get_buffer_model = getter<+[](const imagewriter_t *d) {
    return val_str(kBufferNames[d->settings.buffer_model < 3 ? d->settings.buffer_model : 0]);
}>;
constexpr obj_getter_fn get_resolution =
    getter<+[](const imagewriter_t *d) { return val_uint(2, d->settings.resolution); }>;
constexpr obj_getter_fn get_dot_shape = getter<+[](const imagewriter_t *d) {
    return val_str(d->settings.dot_shape == 1 ? "square" : "disc");
}>;
// The setting is signed but is reported as two unsigned bytes. set_tof_offset admits 0 to 720, so
// nothing it stores is altered by the cast.
constexpr obj_getter_fn get_tof_offset =
    getter<+[](const imagewriter_t *d) { return val_uint(2, (uint16_t)d->settings.tof_offset); }>;
// Asks the device and does not read one field, because selection is held in two places:
// settings.deselected for the front panel and st.selected in the interpreter. set_selected shows
// how they are written.
constexpr obj_getter_fn get_selected =
    getter<+[](const imagewriter_t *d) { return val_bool(imagewriter_selected(d)); }>;
constexpr obj_getter_fn get_paper_out =
    getter<+[](const imagewriter_t *d) { return val_bool(d->settings.paper_out); }>;
constexpr obj_getter_fn get_capture =
    getter<+[](const imagewriter_t *d) { return val_bool(d->settings.capture); }>;
constexpr obj_getter_fn get_jobs =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.jobs); }>;
constexpr obj_getter_fn get_pages =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.pages); }>;
// The count waiting at this moment, unlike buffer_peak, which is a figure kept with the job.
constexpr obj_getter_fn get_buffered =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->in.count); }>;
constexpr obj_getter_fn get_buffer_waits =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.buffer_waits); }>;
constexpr obj_getter_fn get_buffer_peak =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.buffer_peak); }>;
constexpr obj_getter_fn get_dropped =
    getter<+[](const imagewriter_t *d) { return val_uint(8, d->job.dropped); }>;
constexpr obj_getter_fn get_bytes =
    getter<+[](const imagewriter_t *d) { return val_uint(8, d->job.bytes); }>;
constexpr obj_getter_fn get_last_job_pages =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.last_job_pages); }>;
constexpr obj_getter_fn get_last_outcome =
    getter<+[](const imagewriter_t *d) { return val_str(d->job.last_outcome); }>;
constexpr obj_getter_fn get_last_pdf_crc =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.last_pdf_crc); }>;
constexpr obj_getter_fn get_last_pdf_bytes =
    getter<+[](const imagewriter_t *d) { return val_uint(4, d->job.last_pdf_bytes); }>;
constexpr obj_getter_fn get_pitch =
    getter<+[](const imagewriter_t *d) { return val_str(iw_pitch_name(d->engine.st.pitch)); }>;
constexpr obj_getter_fn get_line_spacing =
    getter<+[](const imagewriter_t *d) { return val_uint(2, (uint16_t)d->engine.st.line_feed); }>;
// Register A is shifted above register B: A = 0x12 and B = 0x34 read as 0x1234. The bytes are
// promoted to int before the shift, so A's bits are not lost.
constexpr obj_getter_fn get_soft_switches = getter<+[](const imagewriter_t *d) {
    return val_uint(2, (uint16_t)(d->engine.st.switch_a << 8 | d->engine.st.switch_b));
}>;

// ---- Setters ----------------------------------------------------------------------

void set_model(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    // A value that is not text, or is an unknown name, gives -1; the null test comes first in each
    // arm so that strcmp gets a real string.
    int model = t && !std::strcmp(t, "imagewriter")    ? 0
                : t && !std::strcmp(t, "imagewriter2") ? 1
                                                       : -1;
    if (model < 0)
        *out = val_error("model: expected \"imagewriter\" or \"imagewriter2\"");
    else if (refuse_printing(out, d, "model")) {
    } else if ((uint32_t)model != d->settings.model) {
        // Connection 3 is LocalTalk, which goes with model 1 alone. This check keeps the pair
        // consistent from the model's side, as set_connection does from the other.
        if (model == 0 && d->settings.connection == 3) {
            *out = val_error("model: the AppleTalk ImageWriter is an ImageWriter II (the LocalTalk "
                             "Option card fits no other)");
        } else {
            // The order matters: the printer is detached while the settings still describe the old
            // model and attached once they describe the new one. The power-on in between restarts
            // the interpreter with the new model already in place. Setting the model it already
            // has skips all this, so the interpreter's state and the ribbon are kept.
            imagewriter_detach(d);
            d->settings.model = (uint32_t)model;
            // The ribbon follows the model, replacing any earlier choice: the ImageWriter II gets
            // a colour one and the original loses it. That upholds the rule in set_color_ribbon
            // that model 0 has none.
            d->settings.color_ribbon = model == 1;
            iw_engine_power_on(&d->engine);
            imagewriter_attach(d);
            imagewriter_update_status(d);
        }
    }
    // The setter owns `v` and releases it on each path, which is why errors are handled by
    // branches and not by early returns. `t` points into the value's text, so it must not be used
    // after this.
    value_free(&v);
}

void set_connection(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    int c = -1;
    // The loop does not run when `t` is null, so a value that is not text leaves `c` at -1 and
    // falls into the first error below.
    for (int i = 0; t && i < 4; i++)
        if (!std::strcmp(t, kConnections[i]))
            c = i;
    // The checks run from the cheapest to the one that acts. First the name must be known, then it
    // must suit this printer: the AppleTalk one accepts just "localtalk" and the other accepts
    // anything else. The last condition is itself the change: imagewriter_set_connection does the
    // work, and a false result is reported as a refusal. The status is refreshed only after
    // success.
    if (c < 0)
        *out = val_error("connection: expected none, serial-a, serial-b or localtalk");
    else if (d->localtalk && c != 3)
        *out = val_error("connection: the AppleTalk ImageWriter is always on LocalTalk");
    else if (!d->localtalk && c == 3)
        *out = val_error("connection: the printer on AppleTalk is appletalk.imagewriter; this one "
                         "takes none, serial-a or serial-b");
    else if (!imagewriter_set_connection(d, c))
        *out = val_error("connection: the LocalTalk Option card fits only the ImageWriter II");
    else
        imagewriter_update_status(d);
    value_free(&v);
}

void set_localtalk_name(value_t *out, obj_node_t *, const obj_member_t *, value_t v)
{
    // Cleared beforehand, so the message below prints a terminated string even if nothing was
    // written into it.
    char error[256] = {};
    const char *t = text_of(v);
    // A non-zero result means the name was refused, with the reason in `error`. The rules for
    // names live in iwpap_set_name; a value that is not text is handed to it as empty text.
    if (iwpap_set_name(t ? t : "", error, sizeof error) != 0)
        *out = val_error("localtalk_name: %s", error);
    value_free(&v);
}

void set_dip1(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    bool ok = false;
    // Just stored, with no call into the engine; the reset method is one way to make the
    // interpreter start again with the new switches.
    dev(node)->settings.dip1 = (uint8_t)value_to_uint(&v, &ok);
    value_free(&v);
}

void set_dip2(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    bool ok = false;
    dev(node)->settings.dip2 = (uint8_t)value_to_uint(&v, &ok);
    // Unlike bank 1, this bank takes effect at once in one respect: it holds the XON/XOFF switch,
    // so the ready state is worked out again after the change.
    imagewriter_update_ready(dev(node));
    value_free(&v);
}

void set_color_ribbon(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    bool on = truthy(v);
    // The job check comes first here, so during a job even an impossible request gets the "printer
    // is printing" error. Below it, turning the ribbon on is refused for model 0, while turning it
    // off is accepted for either model.
    if (refuse_printing(out, d, "color_ribbon")) {
    } else if (on && d->settings.model == 0) {
        *out = val_error("color_ribbon: the ImageWriter has no colour ribbon");
    } else {
        d->settings.color_ribbon = on;
        // The sheet has to match the settings, so it is renewed as soon as one that shapes it has
        // changed. No job is in progress at this point, because refuse_printing has ruled that
        // out. The setters for paper, paper_mode, resolution and dot_shape end the same way.
        iw_sheet_renew(&d->engine);
    }
    value_free(&v);
}

void set_sheet_feeder(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    // No job check and no sheet renewal: the flag says what is fitted and does not change the
    // sheet's size.
    dev(node)->settings.sheet_feeder = truthy(v);
    value_free(&v);
}

void set_paper(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    int index = -1;
    for (int i = 0; t && i < 5; i++)
        if (!std::strcmp(t, iw_papers[i].name))
            index = i;
    // A wrong name is reported before the job check, so the caller learns of a typing error even
    // while the printer is busy.
    if (index < 0) {
        *out = val_error("paper: expected fanfold-letter, letter, a4, legal or fanfold-15in");
    } else if (!refuse_printing(out, d, "paper")) {
        // The index serves get_paper, while the four measurements are copied out of the table into
        // the settings. All five must change together and before the sheet is renewed, or the
        // reported paper and the sheet's real size would disagree.
        d->settings.paper = (uint8_t)index;
        d->settings.sheet_width = iw_papers[index].width;
        d->settings.sheet_height = iw_papers[index].height;
        d->settings.printable_width = iw_papers[index].printable;
        d->settings.left_offset = iw_papers[index].left;
        iw_sheet_renew(&d->engine);
    }
    value_free(&v);
}

void set_paper_mode(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    // 0 and 1 are the values stored in settings.paper_mode; -1 stands for anything not recognised
    // and is never stored.
    int mode = t && !std::strcmp(t, "continuous") ? 0 : t && !std::strcmp(t, "cut-sheet") ? 1 : -1;
    if (mode < 0) {
        *out = val_error("paper_mode: expected continuous or cut-sheet");
    } else if (!refuse_printing(out, d, "paper_mode")) {
        d->settings.paper_mode = (uint8_t)mode;
        iw_sheet_renew(&d->engine);
    }
    value_free(&v);
}

void set_idle_timeout_ms(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    bool ok = false;
    uint64_t ms = value_to_uint(&v, &ok);
    // Both ends are accepted: 10 ms is the shortest and 3600000 ms, one hour, the longest. The
    // upper limit also makes the cast to 32 bits lossless. A running job does not block the
    // change.
    if (!ok || ms < 10 || ms > 3600000)
        *out = val_error("idle_timeout_ms: expected 10 .. 3600000");
    else
        dev(node)->settings.idle_timeout_ms = (uint32_t)ms;
    value_free(&v);
}

void set_buffer_model(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    int index = -1;
    for (int i = 0; t && i < 3; i++)
        if (!std::strcmp(t, kBufferNames[i]))
            index = i;
    if (index < 0) {
        *out = val_error("buffer_model: expected unlimited, 2k or 32k");
    } else if (!refuse_printing(out, d, "buffer_model")) {
        d->settings.buffer_model = (uint8_t)index;
        // The ready or wait state depends on how full the buffer is compared with its size, so a
        // new size calls for a fresh look at once and not at the next byte received.
        imagewriter_update_buffer_state(d);
    }
    value_free(&v);
}

void set_resolution(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    bool ok = false;
    uint64_t dpi = value_to_uint(&v, &ok);
    // Two exact values are allowed, not a range; 300 is refused. Both fit the 16-bit field.
    if (!ok || (dpi != 288 && dpi != 576)) {
        *out = val_error("resolution: expected 288 or 576");
    } else if (!refuse_printing(out, d, "resolution")) {
        d->settings.resolution = (uint16_t)dpi;
        iw_sheet_renew(&d->engine);
    }
    value_free(&v);
}

void set_dot_shape(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    const char *t = text_of(v);
    int shape = t && !std::strcmp(t, "disc") ? 0 : t && !std::strcmp(t, "square") ? 1 : -1;
    if (shape < 0) {
        *out = val_error("dot_shape: expected disc or square");
    } else if (!refuse_printing(out, d, "dot_shape")) {
        // The shape is checked against the two names above, so the stored byte is 0 for disc or 1
        // for square, matching the test in get_dot_shape.
        d->settings.dot_shape = (uint8_t)shape;
        iw_sheet_renew(&d->engine);
    }
    value_free(&v);
}

void set_tof_offset(value_t *out, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    bool ok = false;
    uint64_t offset = value_to_uint(&v, &ok);
    // The error text spells the limit out as 720, so it has to be edited together with
    // IW_MAX_TOF_OFFSET. The sheet is not renewed here, in keeping with the attribute's promise
    // that a new offset applies from the next reset.
    if (!ok || offset > IW_MAX_TOF_OFFSET)
        *out = val_error("tof_offset: expected 0 .. 720 (1/144 in)");
    else if (!refuse_printing(out, d, "tof_offset"))
        d->settings.tof_offset = (int32_t)offset;
    value_free(&v);
}

void set_selected(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    bool on = truthy(v);
    // Deselecting sets the panel's flag and leaves st.selected as it is. Selecting clears the flag
    // and also sets st.selected, so the panel overrides a deselected state held by the
    // interpreter.
    d->settings.deselected = !on;
    if (on)
        d->engine.st.selected = 1;
    // The ready state and the status are brought up to date first, and then the kick lets bytes
    // that waited in the buffer move on. Kicking earlier would act on the old ready state. This is
    // allowed during a job, since pausing one is its purpose.
    imagewriter_update_ready(d);
    imagewriter_update_status(d);
    imagewriter_kick(d);
    value_free(&v);
}

void set_paper_out(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    imagewriter_t *d = dev(node);
    // Handled like deselection: store, refresh the ready state and status, then kick, so that
    // clearing the condition lets waiting input continue.
    d->settings.paper_out = truthy(v);
    imagewriter_update_ready(d);
    imagewriter_update_status(d);
    imagewriter_kick(d);
    value_free(&v);
}

void set_capture(value_t *, obj_node_t *node, const obj_member_t *, value_t v)
{
    dev(node)->settings.capture = truthy(v);
    value_free(&v);
}

// ---- Methods ----------------------------------------------------------------------

void m_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    // This is the way out of the refusal that refuse_printing reports, whose message tells the
    // user to call it.
    imagewriter_eject(dev(node));
    *out = val_none();
}

void m_reset(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    imagewriter_t *d = dev(node);
    // The job is ended before the power-on so that its document is finished from the state it was
    // printed with. The other way round, the interpreter would be reinitialised underneath an open
    // job.
    imagewriter_eject(d);
    iw_engine_power_on(&d->engine);
    // Power-on can change what these two depend on, such as whether the printer is selected, so
    // they run after it.
    imagewriter_update_ready(d);
    imagewriter_update_status(d);
    *out = val_none();
}

void m_feed(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    imagewriter_t *d = dev(node);
    // Has to come before args[0] is touched, since there may be no argument at all.
    if (argc < 1) {
        *out = val_error("feed: expected a string, bytes or a byte value");
        return;
    }
    const value_t &v = args[0];
    // Declared out here and not inside the branch below because `bytes` may point at it until the
    // feed call at the end.
    uint8_t one = 0;
    const uint8_t *bytes = nullptr;
    size_t n = 0;
    if (v.kind == VK_INT || v.kind == VK_UINT) {
        // A number supplies its low eight bits: 27 sends ESC, 283 (256 + 27) sends the same byte,
        // and -1 sends 255.
        one = (uint8_t)(v.kind == VK_INT ? (uint64_t)v.i : v.u);
        bytes = &one;
        n = 1;
    } else if (v.kind == VK_STRING) {
        bytes = (const uint8_t *)v.s;
        // The length stops at the first NUL, so a stream that contains zero bytes, as graphics
        // data can, must be passed as a bytes value.
        n = std::strlen(v.s);
    } else if (v.kind == VK_BYTES) {
        bytes = v.bytes.data;
        n = (size_t)v.bytes.len;
    } else {
        *out = val_error("feed: expected a string, bytes or a byte value");
        return;
    }
    // The arguments are borrowed: unlike the setters, the methods do not free them. The result is
    // the number of bytes handed over, not the number printed.
    imagewriter_feed_bytes(d, bytes, n);
    *out = val_uint(4, n);
}

void m_feed_file(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    imagewriter_t *d = dev(node);
    const char *path = argc >= 1 && args[0].kind == VK_STRING ? args[0].s : "";
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    // A file system that cannot do positioned reads counts as a failure to open. The handle may
    // exist in that case, so it is closed first when there is a way to do so.
    if (vfs_open(path, &handle, &ops) < 0 || !ops || !ops->pread) {
        if (handle && ops && ops->close)
            ops->close(handle);
        *out = val_error("feed_file: cannot open '%s'", path);
        return;
    }
    uint8_t chunk[8192];
    uint64_t total = 0;
    // `total` is both the result and the next read offset, so a short read simply continues from
    // where it stopped. A 20000-byte file read in full chunks gives 8192, 8192 and 3616 bytes,
    // then a read of 0 ends the loop. Memory use stays at one chunk whatever the file's size.
    for (;;) {
        size_t got = 0;
        // Chunks fed before the error stay with the printer; they are not taken back, and the
        // error does not say how many there were.
        if (ops->pread(handle, (int64_t)total, chunk, sizeof chunk, &got) < 0) {
            if (ops->close)
                ops->close(handle);
            *out = val_error("feed_file: read error in '%s'", path);
            return;
        }
        if (!got)
            break;
        imagewriter_feed_bytes(d, chunk, got);
        total += got;
    }
    if (ops->close)
        ops->close(handle);
    *out = val_uint(8, total);
}

// The kind is left open and marked as polymorphic because m_feed sorts out the kinds itself, down
// to its own error for the ones it does not take.
constexpr obj_arg_t kFeedArgs[] = {
    {.name = "data",
     .kind = VK_NONE,
     .flags = OBJ_ARG_POLY,
     .doc = "Bytes, a string, or one byte value"},
};
constexpr obj_arg_t kFeedFileArgs[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "File holding a raw ImageWriter byte stream"},
};

// The null pointer at the end marks the end of the list, so new examples go before it.
const char *const kConnectionExamples[] = {"machine.imagewriter.connection = \"serial-b\"",
                                           nullptr};

constexpr uint64_t kHex = VF_HEX;

// Attribute taking any value kind: the setter reads text or numbers as given.
constexpr obj_member_t poly_attr(const char *name, const char *doc, uint32_t kind, uint8_t width,
                                 obj_getter_fn get, obj_setter_fn set, uint64_t presentation = 0)
{
    obj_member_t m = obj_attr(name, doc, kind, width, get, set, 0, 0, presentation);
    return m;
}

// An entry without a setter is a figure to read, not to assign. For the unsigned attributes the
// width here equals the one the getter passes to val_uint, for example 2 for tof_offset and 8 for
// bytes, so change both together. The entries for last_pdf_crc and soft_switches pass a null
// setter explicitly in order to reach the presentation argument behind it.
constexpr obj_member_t kMembers[] = {
    poly_attr("model", "Which printer: imagewriter (the original) or imagewriter2", VK_STRING, 0,
              get_model, set_model),
    {.kind = OBJ_MEMBER_ATTR,
     .name = "connection",
     .doc = "Where it is plugged in: none, serial-a or serial-b (machine.imagewriter); always "
            "localtalk, the LocalTalk Option card, for appletalk.imagewriter",
     .examples = kConnectionExamples,
     .value_kind = VK_STRING,
     .getter = get_connection,
     .setter = set_connection},
    poly_attr("localtalk_name",
              "The name the LocalTalk Option card publishes (NBP <name>:ImageWriter@*), what the "
              "Chooser lists",
              VK_STRING, 0, get_localtalk_name, set_localtalk_name),
    obj_attr("status", "What the printer is doing, as the UI shows it", VK_STRING, 0, get_status),
    obj_attr("busy", "True while a job is in progress", VK_BOOL, 1, get_busy),
    poly_attr("dip1",
              "DIP switch bank 1, bit n-1 = switch 1-n closed (language, form length, perforation "
              "skip, pitch, LF after CR); read at power-on",
              VK_UINT, 1, get_dip1, set_dip1, kHex),
    poly_attr("dip2",
              "DIP switch bank 2, bit n-1 = switch 2-n closed (baud rate, XON/XOFF, option card)",
              VK_UINT, 1, get_dip2, set_dip2, kHex),
    poly_attr("color_ribbon", "A colour ribbon is fitted (ImageWriter II)", VK_BOOL, 1,
              get_color_ribbon, set_color_ribbon),
    poly_attr("sheet_feeder",
              "A SheetFeeder is fitted (reported by ESC ? and the AppleTalk status)", VK_BOOL, 1,
              get_sheet_feeder, set_sheet_feeder),
    poly_attr("paper", "Paper loaded: fanfold-letter, letter, a4, legal or fanfold-15in", VK_STRING,
              0, get_paper, set_paper),
    poly_attr("paper_mode", "continuous (fanfold) or cut-sheet (each form feed ejects the sheet)",
              VK_STRING, 0, get_paper_mode, set_paper_mode),
    poly_attr("idle_timeout_ms", "Guest time with no input after which a serial job ends", VK_UINT,
              4, get_idle_timeout_ms, set_idle_timeout_ms),
    poly_attr(
        "buffer_model",
        "Input buffer: unlimited (default), or a simulated 2k or 32k one that prints at about "
        "the printer's speed and drops the ready line (or sends XOFF) when full, to test a "
        "driver's flow control",
        VK_STRING, 0, get_buffer_model, set_buffer_model),
    poly_attr("resolution", "Raster resolution of the PDF's pages: 288 or 576 dpi", VK_UINT, 2,
              get_resolution, set_resolution),
    poly_attr("dot_shape", "disc (like the wires) or square (crisp, for diagnosis)", VK_STRING, 0,
              get_dot_shape, set_dot_shape),
    poly_attr("tof_offset",
              "How far below the sheet's top edge the print line is at top of form, in 1/144 in "
              "(default 80, what the drivers assume; the manual recommends 72); applies from the "
              "next reset",
              VK_UINT, 2, get_tof_offset, set_tof_offset),
    poly_attr("selected",
              "The front panel's SELECT light: deselected, the printer drops its ready line and "
              "stops printing (what it already received waits in its buffer)",
              VK_BOOL, 1, get_selected, set_selected),
    poly_attr("paper_out", "Simulate running out of paper", VK_BOOL, 1, get_paper_out,
              set_paper_out),
    poly_attr("capture",
              "Also hand each job's raw input to the platform (<print-dir>/<printer>-<job>.iw in "
              "headless)",
              VK_BOOL, 1, get_capture, set_capture),
    obj_attr("jobs", "Documents printed", VK_UINT, 4, get_jobs),
    obj_attr("pages", "Pages printed, all documents", VK_UINT, 4, get_pages),
    obj_attr("buffered", "Bytes received and not yet printed", VK_UINT, 4, get_buffered),
    obj_attr("buffer_waits",
             "Times the simulated buffer (buffer_model) filled and the printer told the host to "
             "wait",
             VK_UINT, 4, get_buffer_waits),
    obj_attr("buffer_peak",
             "The most bytes waiting to be printed at once since the current (or last) job began",
             VK_UINT, 4, get_buffer_peak),
    obj_attr("dropped", "Bytes lost because the host sent them into a full simulated buffer",
             VK_UINT, 8, get_dropped),
    obj_attr("bytes", "Bytes received", VK_UINT, 8, get_bytes),
    obj_attr("last_job_pages", "Pages in the last document", VK_UINT, 4, get_last_job_pages),
    obj_attr("last_outcome",
             "How the last job ended: \"\" before any, \"ok\", \"ok (placeholder font)\" or "
             "\"failed: <why>\"",
             VK_STRING, 0, get_last_outcome),
    obj_attr("last_pdf_crc", "CRC-32 of the last document's PDF (byte-exact goldens)", VK_UINT, 4,
             get_last_pdf_crc, nullptr, 0, 0, kHex),
    obj_attr("last_pdf_bytes", "Size of the last document's PDF", VK_UINT, 4, get_last_pdf_bytes),
    obj_attr("pitch", "The character pitch selected now", VK_STRING, 0, get_pitch),
    obj_attr("line_spacing", "The line feed distance now, in 1/144 in", VK_UINT, 2,
             get_line_spacing),
    obj_attr("soft_switches",
             "Software switch registers A (high byte) and B (low byte), bit set = switch closed",
             VK_UINT, 2, get_soft_switches, nullptr, 0, 0, kHex),
    obj_method("eject", "End the job now: its document goes out", nullptr, 0, VK_NONE, m_eject),
    obj_method("reset",
               "Switch the printer off and on: settings from the DIP switches, custom characters "
               "gone",
               nullptr, 0, VK_NONE, m_reset),
    obj_method("feed", "Give the printer bytes directly, as if they came down the cable", kFeedArgs,
               1, VK_UINT, m_feed),
    obj_method("feed_file", "Give the printer a file's bytes (a captured job)", kFeedFileArgs, 1,
               VK_UINT, m_feed_file),
};

}  // namespace

// One class serves both the printer on the machine's serial ports and the one on AppleTalk; the
// device's `localtalk` flag tells them apart in set_connection. The count is taken from the table,
// so adding a member needs no change here.
const obj_class_t imagewriter_class = {
    .name = "imagewriter",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
    .doc = "The virtual ImageWriter dot-matrix printer; each job becomes a PDF",
};
