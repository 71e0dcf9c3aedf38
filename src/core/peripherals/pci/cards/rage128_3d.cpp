// The Rage 128 3D engine's front: vertex decoding for the command
// processor, the drawing-state snapshot with its cache keyed on the
// registers it was built from, the one-time notes and the primitive walk.
#include "core/peripherals/pci/cards/rage128_3d.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"

namespace {

// Turns register and vertex data into primitive calls for the rasteriser. A draw first looks for a
// cached drawing state. If the registers recorded for it, or the fog table's generation, have
// changed, it builds a new one and records the registers read on the way. Unsupported set-ups end
// the build early, and nothing is drawn. The finished state is a private copy on the stack,
// offered to the host GPU and then walked as points, lines or triangles.
constexpr uint8_t kFieldDwords[10] = {1, 3, 1, 1, 3, 1, 1, 2, 2, 1};

// Indexed by the R128_NOTE_ values, so the order here must match that enum.
const char *const kNotes[] = {
    "a palettised or YUV texture reads as grey",
    "a colour buffer format the 3D engine does not write \xE2\x80\x94 primitive dropped",
    "a primitive with SCALE_3D_FCN not set to texture map/shade is not drawn",
    "a colour buffer in AGP space is not drawn",
    "primitive type 7 is drawn as a triangle list",
    "a tiled texture, surface or Z buffer is addressed linearly",
    "3D pixels go through a ROP3 other than SRCCOPY",
};

// Copies the bits instead of casting the pointer, which keeps aliasing rules intact. Infinity and
// NaN become 0 so they can't spread through the interpolation.
float finite_or_zero(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return std::isfinite(f) ? f : 0.0f;
}

// Maps a 0 to 1 float channel to 0 to 255 without rounding: 0.5 gives 127.5, 1.5 gives 255, and -1
// or NaN gives 0.
float scaled(uint32_t bits)
{
    const float v = finite_or_zero(bits) * 255.0f;
    return v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
}

void packed(uint32_t v, float *first, float *red, float *green, float *blue)
{
    *first = (float)(v >> 24);
    *red = (float)(v >> 16 & 0xFF);
    *green = (float)(v >> 8 & 0xFF);
    *blue = (float)(v & 0xFF);
}

uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case 3:
    case 4:
    case 15:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

bool drawable_format(uint32_t format)
{
    return format == 2 || format == 3 || format == 4 || format == 6 || format == 7 || format == 8 ||
           format == 9 || format == 15;
}

// Sign-extends the low 14 bits by moving bit 13 to the top and shifting back: 0x1FFF gives 8191
// and 0x3FFF gives -1. Higher bits are lost.
int32_t signed14(uint32_t v)
{
    return (int32_t)(v << 18) >> 18;
}

bool bilinear_code(uint32_t code)
{
    return code == 1 || code == 3 || code == 5;
}

// Reads registers for a state build, remembering each for the cache.
struct Recorder {
    rage128_t *s;
    // Goes on counting past the 128 slots, so the caller can tell that the list is incomplete and
    // must not be used for the cache.
    uint32_t count = 0;
    uint32_t operator()(uint32_t address)
    {
        const uint32_t value = s->regs[address / 4];
        if (count < 128) {
            s->cache3d.regs[count][0] = address;
            s->cache3d.regs[count][1] = value;
        }
        count++;
        return value;
    }
};

// Drops the low four bits and wraps the address into VRAM. The mask works as a wrap only when the
// VRAM size is a power of two: with 16 MB, 0x1000010 becomes 0x10.
uint32_t surface_offset(const rage128_t *s, uint32_t reg)
{
    return reg & 0x3FFFFF0 & (s->vram_size - 1);
}

// Needs pixel_cntl and setup_cntl2 already in the state, and stage 0 decoded before stage 1,
// because stage 1 counts as enabled only when stage 0 is.
void decode_stage(rage128_t *s, Recorder &reg, rage128_3d_state_t *st, int index)
{
    rage128_tex_stage_t &t = st->stage[index];
    const uint32_t base = index ? R128_TEX1_CNTL : R128_TEX0_CNTL;
    t.control = reg(base);
    t.combine = reg(base + 4);
    for (int i = 0; i < 11; i++)
        t.offsets[i] = reg((index ? R128_TEX1_OFFSET : R128_TEX0_OFFSET) + 4 * (uint32_t)i);
    t.border = reg(index ? R128_TEX1_BORDER : R128_TEX0_BORDER);
    // Both stages share this register, 16 bits each, so the second stage takes the upper half.
    const uint32_t sizes = reg(R128_TEX_SIZE) >> (16 * index) & 0xFFFF;
    t.format = t.control >> 16 & 15;
    t.width_log2 = std::min<uint32_t>(sizes & 15, 10);
    t.height_log2 = std::min<uint32_t>(sizes >> 8 & 15, 10);
    t.size_log2 = std::min<uint32_t>(sizes >> 4 & 15, 10);
    // Capping the minimum at the full size keeps the unsigned subtraction for the last level from
    // wrapping below zero.
    t.min_size_log2 = std::min<uint32_t>(sizes >> 12 & 15, t.size_log2);
    t.perspective = !(t.control & (1u << 14));
    t.st_direct = st->setup_cntl2 >> 9 & 1;
    const uint32_t last = t.size_log2 - t.min_size_log2;
    const bool mipmapping = (t.control & 0x0C) && !(t.control & 0x80);
    for (uint32_t i = 0; i < 11; i++) {
        uint32_t &o = t.offsets[i];
        // With bit 25 clear the offset is wrapped into VRAM while the flag bits 26 to 31 survive.
        // With bit 25 set it is left as it was written.
        if (!(o & (1u << 25)))
            o = (o & (s->vram_size - 1) & 0x1FFFFFF) | (o & 0xFC000000u);
        // Notes tiling only for levels that can be sampled: without mipmapping just the last one,
        // with it each level up to the last. Sizes 8 and 5 give last = 3.
        if ((o & 0xC0000000u) && i <= last && (i == last || mipmapping))
            rage128_3d_note(s, R128_NOTE_TILED);
    }
    const uint32_t minify = t.control >> 1 & 7;
    st->lod_needed[index] = 0;
    t.enabled =
        index == 0 ? st->pixel_cntl >> 4 & 1 : (st->pixel_cntl >> 5 & 1) && st->stage[0].enabled;
    if (t.enabled) {
        // A level of detail matters when there are several mip levels to choose from, or when the
        // magnify filter differs from the minify filter and the sampler must know which applies.
        const bool mips = !(t.control & 0x80) && minify >= 2 && t.size_log2 != t.min_size_log2;
        st->lod_needed[index] = mips || ((t.control >> 4 & 1) != bilinear_code(minify));
    }
}

// Steps 2 to 9 of a draw: false when the draw is dropped.
bool build(rage128_t *s, rage128_3d_state_t *st, uint32_t *listed)
{
    Recorder reg{s};
    // Clears the fields that are not assigned below, gpu_draw among them.
    std::memset(st, 0, sizeof *st);
    st->card = s;
    st->misc_3d = reg(R128_MISC_3D);
    if ((st->misc_3d >> 8 & 3) != 2) {
        rage128_3d_note(s, R128_NOTE_SCALE);
        return false;
    }
    const uint32_t datatype = reg(R128_DATATYPE);
    st->colour_format = datatype & 15;
    if (!drawable_format(st->colour_format)) {
        rage128_3d_note(s, R128_NOTE_FORMAT);
        return false;
    }
    st->bytes_per_pixel = bytes_per_pixel(st->colour_format);
    const uint32_t dst = reg(R128_DST_OFFSET);
    const uint32_t pitch = reg(R128_DST_PITCH);
    st->colour_offset = surface_offset(s, dst);
    // The pitch register counts groups of eight pixels: 80 means 640 pixels, or 1280 bytes at two
    // bytes each.
    st->colour_pitch = ((pitch << 3) & 0x1FF8) * st->bytes_per_pixel;
    s->stat_3d_colour = dst & 0x3FFFFF0;
    if (dst & (1u << 25)) {
        rage128_3d_note(s, R128_NOTE_AGP_COLOUR);
        return false;
    }
    st->sc_left = signed14(reg(R128_SC_LEFT));
    st->sc_right = signed14(reg(R128_SC_RIGHT));
    st->sc_top = signed14(reg(R128_SC_TOP));
    st->sc_bottom = signed14(reg(R128_SC_BOTTOM));
    st->aux_cntl = reg(R128_AUX_SC_CNTL);
    for (uint32_t k = 0; k < 3; k++)
        for (uint32_t j = 0; j < 4; j++)
            st->aux[k][j] = signed14(reg(R128_AUX1_SC + 16 * k + 4 * j));
    st->write_mask = reg(R128_WRITE_MASK);
    st->rop3 = reg(R128_MIX) >> 16 & 0xFF;
    st->stipple = (datatype >> 8 & 15) < 13;
    st->scale_3d = reg(R128_SCALE_3D_CNTL);
    st->pixel_cntl = reg(R128_PIXEL_CNTL);
    st->setup_cntl = reg(R128_SETUP_CNTL);
    st->setup_cntl2 = reg(R128_SETUP_CNTL2);
    st->z_sten_cntl = reg(R128_Z_STEN_CNTL);
    st->stencil_ref = reg(R128_STENCIL_REF);
    const uint32_t z_size = st->z_sten_cntl >> 1 & 3;
    st->z_bytes = z_size == 0 ? 2 : 4;
    // The mask is also the largest depth value, which the pixel pipeline multiplies by. It is 64
    // bits wide to suit that arithmetic.
    st->z_mask = z_size == 0 ? 0xFFFF : z_size == 1 ? 0xFFFFFF : 0xFFFFFFFFull;
    const uint32_t z_reg = reg(R128_Z_OFFSET);
    st->z_offset = surface_offset(s, z_reg);
    s->stat_depth = z_reg & 0x3FFFFF0;
    st->z_pitch = ((reg(R128_Z_PITCH) << 3) & 0x1FF8) * st->z_bytes;
    st->fog_colour = reg(R128_FOG_COLOUR);
    st->const_colour = reg(R128_CONST_COLOUR);
    st->colour_key = reg(R128_COLOUR_KEY);
    st->colour_key_mask = reg(R128_COLOUR_KEY_MASK);
    // The fog table lies outside the register file, so the recorded registers can't show a change
    // to it. The cache compares fog_generation for that.
    std::memcpy(st->fog_table, s->table3d, sizeof st->fog_table);
    st->subpixel = (st->setup_cntl & 0x80) ? 16.0f : 4.0f;
    st->round_nearest = st->setup_cntl >> 15 & 1;
    const uint32_t window = reg(R128_WINDOW_OFFSET);
    // Two signed 16-bit halves, x above y, in subpixel units: 0xFFF8 is -8, which is -2 pixels at
    // four steps per pixel.
    st->window_x = (float)(int16_t)(window >> 16) / st->subpixel;
    st->window_y = (float)(int16_t)window / st->subpixel;
    decode_stage(s, reg, st, 0);
    decode_stage(s, reg, st, 1);
    st->stage1_set = st->stage[1].control & 1;
    st->stage1_w2 = st->stage[1].control >> 15 & 1;
    const bool table_fog = (st->pixel_cntl & 0x80) && (st->misc_3d & (1u << 14));
    // Depth is wanted by the Z test (bit 0), by stencil (bit 3) and by fog that is looked up from
    // depth.
    st->depth_needed = (st->pixel_cntl & 1) || (st->pixel_cntl & 8) || table_fog;
    st->specular_needed = st->pixel_cntl >> 11 & 1;
    st->vertex_fog_needed = (st->pixel_cntl & 0x80) && !(st->misc_3d & (1u << 14));
    st->snapshot = ++s->cache3d.snapshots;
    *listed = reg.count;
    return true;
}

// Compares each recorded register with its present value, so register writes need not invalidate
// the cache themselves.
bool cache_hit(const rage128_t *s)
{
    const rage128_3d_cache_t &c = s->cache3d;
    if (!s->setup3d_valid || !c.state || c.fog_generation != s->fog_generation)
        return false;
    for (uint32_t i = 0; i < c.count; i++)
        if (s->regs[c.regs[i][0] / 4] != c.regs[i][1])
            return false;
    return true;
}

bool flat_mode(const rage128_3d_state_t *st)
{
    return (st->setup_cntl >> 5 & 3) == 1;
}

// In flat mode both ends take their flat values from one vertex, the second if bit 14 is set and
// otherwise the first.
void segment(rage128_t *s, const rage128_3d_state_t *st, const rage128_vertex_t *a,
             const rage128_vertex_t *b)
{
    const rage128_vertex_t *flat =
        flat_mode(st) ? ((st->setup_cntl & (1u << 14)) ? b : a) : nullptr;
    rage128_setup_vertex_t p, q;
    rage128_3d_setup_vertex(st, a, flat, &p);
    rage128_3d_setup_vertex(st, b, flat, &q);
    rage128_3d_line(st, &p, &q);
    s->prims3d++;
}

void walk(rage128_t *s, const rage128_3d_state_t *st, uint32_t type, const rage128_vertex_t *v,
          uint32_t n)
{
    switch (type) {
    case 1:
        for (uint32_t i = 0; i < n; i++) {
            rage128_3d_point(st, &v[i]);
            s->prims3d++;
        }
        break;
    case 2:
        // Written as i + 1 < n because n - 1 would wrap for an empty list. A leftover vertex is
        // ignored.
        for (uint32_t i = 0; i + 1 < n; i += 2)
            segment(s, st, &v[i], &v[i + 1]);
        break;
    case 3:
        for (uint32_t i = 0; i + 1 < n; i++)
            segment(s, st, &v[i], &v[i + 1]);
        break;
    case 7:
        rage128_3d_note(s, R128_NOTE_TYPE7);
        [[fallthrough]];
    case 4:
        for (uint32_t i = 0; i + 2 < n; i += 3)
            rage128_3d_triangle(st, &v[i], &v[i + 1], &v[i + 2]);
        break;
    case 5:
        for (uint32_t i = 1; i + 1 < n; i++)
            rage128_3d_triangle(st, &v[0], &v[i], &v[i + 1]);
        break;
    case 6:
        for (uint32_t i = 0; i + 2 < n; i++) {
            // Odd triangles of a strip swap their first two vertices to keep the winding constant:
            // five vertices give (0,1,2), (2,1,3), (2,3,4).
            if (i & 1)
                rage128_3d_triangle(st, &v[i + 1], &v[i], &v[i + 2]);
            else
                rage128_3d_triangle(st, &v[i], &v[i + 1], &v[i + 2]);
        }
        break;
    default:
        break;
    }
}

double now_ms()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Starts from the three dwords of x, y and z, then adds the size of each field present: format
// 0x89 gives 3 + 1 + 1 + 2 = 7. The table must agree with what rage128_vertex_decode consumes.
uint32_t rage128_vertex_dwords(uint32_t format)
{
    uint32_t n = 3;
    for (int bit = 0; bit < 10; bit++)
        if (format >> bit & 1)
            n += kFieldDwords[bit];
    return n;
}

void rage128_vertex_decode(uint32_t format, const uint32_t *d, rage128_vertex_t *v)
{
    // Fields are packed in bit order with no gaps, so the checks below must run from the lowest
    // bit up. Absent fields keep the defaults set here.
    uint32_t at = 3;
    v->x = finite_or_zero(d[0]);
    v->y = finite_or_zero(d[1]);
    v->z = finite_or_zero(d[2]);
    v->rhw = 1.0f;
    v->diffuse_r = v->diffuse_g = v->diffuse_b = v->diffuse_a = 255.0f;
    v->specular_r = v->specular_g = v->specular_b = 0.0f;
    v->fog = 255.0f;
    v->s0 = v->t0 = v->s1 = v->t1 = 0.0f;
    if (format & 1)
        v->rhw = finite_or_zero(d[at++]);
    // The second stage shares the first rhw unless bit 9 supplies its own at the end.
    v->rhw2 = v->rhw;
    if (format & 2) {
        v->diffuse_b = scaled(d[at++]);
        v->diffuse_g = scaled(d[at++]);
        v->diffuse_r = scaled(d[at++]);
    }
    if (format & 4)
        v->diffuse_a = scaled(d[at++]);
    // Comes after the float colour, so packed diffuse wins when a format carries both.
    if (format & 8)
        packed(d[at++], &v->diffuse_a, &v->diffuse_r, &v->diffuse_g, &v->diffuse_b);
    if (format & 16) {
        v->specular_b = scaled(d[at++]);
        v->specular_g = scaled(d[at++]);
        v->specular_r = scaled(d[at++]);
    }
    if (format & 32)
        v->fog = scaled(d[at++]);
    if (format & 64)
        packed(d[at++], &v->fog, &v->specular_r, &v->specular_g, &v->specular_b);
    if (format & 128) {
        v->s0 = finite_or_zero(d[at++]);
        v->t0 = finite_or_zero(d[at++]);
    }
    if (format & 256) {
        v->s1 = finite_or_zero(d[at++]);
        v->t1 = finite_or_zero(d[at++]);
    }
    if (format & 512)
        v->rhw2 = finite_or_zero(d[at++]);
}

// Prints a note once per card by keeping a bit for it. An index beyond the table is ignored.
void rage128_3d_note(rage128_t *s, uint32_t note)
{
    if (note >= sizeof kNotes / sizeof kNotes[0] || (s->cache3d.notes >> note & 1))
        return;
    s->cache3d.notes |= 1u << note;
    log_status("Rage 128 3D: %s", kNotes[note]);
}

bool rage128_3d_build_state(rage128_t *s, rage128_3d_state_t *state)
{
    uint32_t listed = 0;
    return build(s, state, &listed);
}

int rage128_3d_draw(rage128_t *s, uint32_t type, const rage128_vertex_t *vertices, uint32_t count)
{
    if (!s || !vertices || count == 0)
        return 0;
    rage128_3d_state_t st;
    if (cache_hit(s)) {
        st = *s->cache3d.state;
    } else {
        // The build overwrites the recorded register list, so the old state must stop being valid
        // first, even if this draw is then dropped.
        s->setup3d_valid = 0;
        uint32_t listed = 0;
        if (!build(s, &st, &listed))
            return 0;
        if (listed <= 128) {
            if (!s->cache3d.state)
                s->cache3d.state =
                    static_cast<rage128_3d_state_t *>(std::malloc(sizeof(rage128_3d_state_t)));
            // If the allocation fails the draw still goes ahead from the local copy, and the next
            // draw builds again.
            if (s->cache3d.state) {
                *s->cache3d.state = st;
                s->cache3d.count = listed;
                s->cache3d.fog_generation = s->fog_generation;
                // Set last, once the state, the count and the fog generation belong together.
                s->setup3d_valid = 1;
            }
        }
    }
    // Times one draw in 256 and multiplies by 256 below, giving an estimate without reading the
    // clock on each draw.
    const bool timed = (++s->cache3d.draws & 0xFF) == 0;
    const double start = timed ? now_ms() : 0.0;
    // Written to the local copy after caching, so the GPU's answer for this draw never carries
    // over to the next.
    st.gpu_draw =
        s->gpu ? (uint8_t)rage128_gpu_begin_prims(s->gpu, &st, type & 15, vertices, count) : 0;
    walk(s, &st, type & 15, vertices, count);
    if (st.gpu_draw)
        rage128_gpu_end_prims(s->gpu, &st);
    if (timed)
        s->time3d_ms += 256.0 * (now_ms() - start);
    return 0;
}

void rage128_3d_free(rage128_t *s)
{
    if (!s)
        return;
    std::free(s->cache3d.state);
    // The null pointer makes cache_hit fail and lets a later draw allocate again.
    s->cache3d.state = nullptr;
    s->setup3d_valid = 0;
}
