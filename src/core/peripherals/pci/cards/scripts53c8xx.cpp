// The 53C825A's SCRIPTS processor: fetches and executes the instruction
// stream at DSP, driving the SCSI bus as initiator synchronously and
// reaching guest memory through the card's DMA access.
#include <algorithm>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/sym53c8xx_internal.h"
#include "core/peripherals/pci/pci_bus.h"

namespace {

// Runs a SCRIPTS program: sym53c8xx_scripts fetches an instruction, moves DSP past it and lets
// execute dispatch on the top two bits to the block move, I/O, register, transfer control and
// memory handlers. Because DSP already points at the next instruction, relative targets count from
// there and a handler that wants a repeat steps DSP back by 8. The connected, negotiation and
// message buffer state decides which phase update_phase presents, and block moves and conditions
// test that phase. A run lasts until running is cleared or the instruction budget is spent; a
// scheduler, where present, starts the next run later.
constexpr uint32_t kBudget = 200000;
constexpr uint64_t kYieldNs = 20000;
constexpr uint64_t kSelectUnitNs = 100000;
// Size of the stack buffers; a 24-bit count of up to 16,777,215 bytes is moved in pieces no larger
// than this.
constexpr size_t kPiece = 512;
constexpr scsi_msg_caps_t kCaps = {25, 16, 1};

// These are the three-bit codes as bits 24 to 26 of an instruction carry them, so block_move and
// condition compare them without translation.
enum : uint8_t {
    PH_DATA_OUT = 0,
    PH_DATA_IN = 1,
    PH_COMMAND = 2,
    PH_STATUS = 3,
    PH_MESSAGE_OUT = 6,
    PH_MESSAGE_IN = 7,
};

int ch(const sym53c8xx_t *s)
{
    return s->channel;
}

// Bits 24 to 31 of the input are ignored, so callers may pass a whole instruction word. 0x47FFFFF8
// becomes 0xFFFFFFF8, that is -8, and 0x47000010 becomes 0x10.
uint32_t sext24(uint32_t value)
{
    return (value & 0x800000) ? value | 0xFF000000u : value & 0xFFFFFF;
}

uint32_t dsp(const sym53c8xx_t *s)
{
    return sym_reg32(s, SYM_DSP);
}

void set_dsp(sym53c8xx_t *s, uint32_t value)
{
    sym_set_reg32(s, SYM_DSP, value);
}

bool carry(const sym53c8xx_t *s)
{
    return s->regs[SYM_SCNTL1] & 0x04;
}

void set_carry(sym53c8xx_t *s, bool value)
{
    s->regs[SYM_SCNTL1] = (uint8_t)((s->regs[SYM_SCNTL1] & ~0x04) | (value ? 0x04 : 0));
}

uint8_t code_of(uint32_t bus_phase)
{
    switch (bus_phase) {
    case SCSI_PHASE_DATA_OUT:
        return PH_DATA_OUT;
    case SCSI_PHASE_DATA_IN:
        return PH_DATA_IN;
    case SCSI_PHASE_COMMAND:
        return PH_COMMAND;
    case SCSI_PHASE_STATUS:
        return PH_STATUS;
    case SCSI_PHASE_MESSAGE_OUT:
        return PH_MESSAGE_OUT;
    case SCSI_PHASE_MESSAGE_IN:
        return PH_MESSAGE_IN;
    // Gives the same code as data out, so a phase of 0 alone does not prove that the target wants
    // data; block_move tests the connection and REQ separately.
    default:
        return 0;
    }
}

// Mirrors the phase into the low bits of SSTAT1 and SBCL and rebuilds the CON bit from connected,
// so callers must update connected first.
void set_phase(sym53c8xx_t *s, uint8_t phase)
{
    s->phase = phase;
    s->regs[SYM_SSTAT1] = (uint8_t)((s->regs[SYM_SSTAT1] & ~7) | phase);
    s->regs[SYM_SBCL] = (uint8_t)((s->regs[SYM_SBCL] & ~7) | phase);
    s->regs[SYM_ISTAT] =
        (uint8_t)((s->regs[SYM_ISTAT] & ~SYM_ISTAT_CON) | (s->connected ? SYM_ISTAT_CON : 0));
}

// The order is a priority. An open negotiation holds MESSAGE OUT, then buffered replies are
// presented as MESSAGE IN, and only then does the phase of the bus itself show through.
void update_phase(sym53c8xx_t *s)
{
    uint8_t phase = 0;
    if (!s->connected)
        phase = 0;
    else if (s->negotiation)
        phase = PH_MESSAGE_OUT;
    else if (scsi_msgbuf_has_in(&s->msg))
        phase = PH_MESSAGE_IN;
    else
        phase = code_of(scsi_bus_phase(s->bus));
    set_phase(s, phase);
}

// Serves the Wait Disconnect instruction and also drops an old connection before a new select.
// Clearing disconnect_seen here means that a disconnect the script waited for is not reported as
// unexpected at the end of the run.
void wait_disconnect(sym53c8xx_t *s)
{
    if (s->connected)
        scsi_bus_release(s->bus);
    s->connected = s->negotiation = s->msg_taken = s->disconnect_seen = 0;
    s->period = s->offset = s->wide = 0;
    scsi_msgbuf_clear(&s->msg);
    update_phase(s);
}

// Parks the instruction until later: DSP back on it and a new run after 20 us.
void retry_later(sym53c8xx_t *s)
{
    // The instruction is 8 bytes long: one fetched at 0x1000 left DSP at 0x1008, and this puts it
    // back to 0x1000.
    set_dsp(s, dsp(s) - 8);
    s->running = 0;
    if (s->scheduler)
        sym_schedule_start(s, kYieldNs);
}

// ---- Block Move ------------------------------------------------------------------

// Bytes of one piece moved in the phase; fewer when the target stops.
size_t move_piece(sym53c8xx_t *s, uint8_t phase, uint32_t address, size_t length, bool first)
{
    uint8_t buffer[kPiece];
    size_t moved = 0;
    switch (phase) {
    case PH_DATA_OUT:
    case PH_COMMAND: {
        uint32_t bus_phase = phase == PH_DATA_OUT ? SCSI_PHASE_DATA_OUT : SCSI_PHASE_COMMAND;
        sym_dma_read(s, address, buffer, length);
        // The phase is tested before each byte, because the target may change it after any write.
        // Bytes read from memory but not sent are left out of the returned count.
        while (moved < length && scsi_bus_phase(s->bus) == bus_phase)
            scsi_bus_write(s->bus, buffer[moved++]);
        return moved;
    }
    case PH_DATA_IN:
        buffer[0] = 0;  // read below only once the target sent it
        while (moved < length && scsi_bus_data_in(s->bus, &buffer[moved]))
            moved++;
        // SFBR keeps the first byte of the whole move, not of each piece, for later compares and
        // register instructions.
        if (first && moved)
            s->regs[SYM_SFBR] = buffer[0];
        // Writes only what arrived, so guest memory past a short transfer stays as it was.
        sym_dma_write(s, address, buffer, moved);
        if (moved < length)
            scsi_bus_end_data_in(s->bus);
        return moved;
    case PH_STATUS:
        while (moved < length) {
            int status = scsi_bus_read_status(s->bus);
            if (status < 0)
                break;
            buffer[moved++] = (uint8_t)status;
        }
        if (first && moved)
            s->regs[SYM_SFBR] = buffer[0];
        sym_dma_write(s, address, buffer, moved);
        return moved;
    case PH_MESSAGE_OUT:
        sym_dma_read(s, address, buffer, length);
        // A byte that does not fit is dropped but still counts as moved, so an overflow never
        // looks like a short transfer.
        for (; moved < length; moved++)
            if (!scsi_msgbuf_put(&s->msg, buffer[moved]))
                SYM_LOG(scripts_log(), 2, "ch%d: message-out overflow (byte $%02X dropped)", ch(s),
                        buffer[moved]);
        return moved;
    case PH_MESSAGE_IN:
        while (moved < length) {
            uint8_t byte = 0;
            // Buffered replies go out before messages read from the target. Only the latter set
            // msg_taken, which set_or_clear needs to recognise the end of the connection.
            if (!scsi_msgbuf_take_in(&s->msg, &byte)) {
                int message = scsi_bus_read_message(s->bus);
                if (message < 0)
                    break;
                byte = (uint8_t)message;
                s->msg_taken = 1;
            }
            buffer[moved++] = byte;
        }
        if (first && moved)
            s->regs[SYM_SFBR] = buffer[0];
        sym_dma_write(s, address, buffer, moved);
        return moved;
    default:
        return length;  // phases 4 and 5 move nothing
    }
}

void negotiate(sym53c8xx_t *s)
{
    scsi_msg_result_t result;
    scsi_msgbuf_parse(&s->msg, &kCaps, &result);
    // Leaves negotiation set, so update_phase goes on presenting MESSAGE OUT and a further block
    // move can supply the rest of the message.
    if (result.incomplete)
        return;
    if (result.sdtr) {
        s->period = result.period;
        s->offset = result.offset;
        SYM_LOG(scripts_log(), 3, "ch%d: SDTR agreed, period=%u offset=%u", ch(s), s->period,
                s->offset);
    }
    if (result.wdtr) {
        s->wide = result.wide;
        SYM_LOG(scripts_log(), 3, "ch%d: WDTR agreed, %s transfers", ch(s),
                s->wide ? "16-bit" : "8-bit");
    }
    if (result.reject)
        SYM_LOG(scripts_log(), 3, "ch%d: MESSAGE REJECT from initiator", ch(s));
    s->negotiation = 0;
}

void block_move(sym53c8xx_t *s, uint32_t first, uint32_t second)
{
    uint8_t phase = (first >> 24) & 7;
    uint32_t count = first & 0xFFFFFF;
    uint32_t address = second;
    // Bit 28 takes count and address from a table entry at DSA plus a signed offset: with DSA
    // 0x2000 and offset 0xFFFFF8 the count is read at 0x1FF8 and the address at 0x1FFC. Bit 29
    // instead makes the second word a pointer to the address, with the count still in the
    // instruction.
    if (first & (1u << 28)) {
        uint32_t entry = sym_reg32(s, SYM_DSA) + sext24(second);
        count = sym_read_word(s, entry) & 0xFFFFFF;
        address = sym_read_word(s, entry + 4);
    } else if (first & (1u << 29)) {
        address = sym_read_word(s, second);
    }
    if (!s->connected) {
        SYM_LOG(scripts_log(), 1, "ch%d: Block Move with no connection", ch(s));
        sym_stop_dstat(s, SYM_DSTAT_IID);
        return;
    }
    // The stored phase may be stale, as the target can have moved on since the last instruction.
    update_phase(s);
    if (phase != s->phase) {
        // Nothing has moved yet, so DBC keeps the full count and DNAD the start address, and DSP
        // points back at this instruction.
        sym_set_reg32(s, SYM_DBC, (first & 0xFF000000u) | count);
        sym_set_reg32(s, SYM_DNAD, address);
        set_dsp(s, dsp(s) - 8);
        SYM_LOG(scripts_log(), 3, "ch%d: phase mismatch — script wants %u, target presents %u",
                ch(s), phase, s->phase);
        sym_stop_sist0(s, SYM_SIST0_MA);
        return;
    }
    // The phase matches but the target has not raised REQ, so the move is tried again later
    // instead of ending as a short transfer.
    if (phase == PH_DATA_OUT && !scsi_bus_req(s->bus)) {
        SYM_LOG(scripts_log(), 4,
                "ch%d: DATA OUT armed but target not yet asking — waiting for REQ", ch(s));
        retry_later(s);
        return;
    }
    SYM_LOG(scripts_log(), 2, "ch%d: move phase %u addr $%08X count %u", ch(s), phase, address,
            count);
    uint32_t moved = 0;
    bool short_move = false;
    // A count of 1300 moves as 512, 512 and 276 bytes. If the target stops 100 bytes into the
    // second piece, moved is 612 and 688 bytes remain.
    while (moved < count) {
        size_t piece = std::min<size_t>(count - moved, kPiece);
        size_t n = move_piece(s, phase, address + moved, piece, moved == 0);
        moved += (uint32_t)n;
        if (n < piece) {
            short_move = true;
            break;
        }
    }
    // Written byte by byte so that the fourth byte, which holds the opcode, survives. 688 is 0x2B0
    // and is stored as B0, 02, 00.
    s->regs[SYM_DBC] = (uint8_t)(count - moved);
    s->regs[SYM_DBC + 1] = (uint8_t)((count - moved) >> 8);
    s->regs[SYM_DBC + 2] = (uint8_t)((count - moved) >> 16);
    sym_set_reg32(s, SYM_DNAD, address + moved);
    // A short data-in move has already made this call in move_piece, so only a complete one makes
    // it here.
    if (!short_move && phase == PH_DATA_IN && scsi_bus_phase(s->bus) == SCSI_PHASE_DATA_IN)
        scsi_bus_end_data_in(s->bus);
    // Has to run before update_phase, since a finished negotiation clears the flag that holds the
    // phase at MESSAGE OUT.
    if (phase == PH_MESSAGE_OUT && s->negotiation)
        negotiate(s);
    update_phase(s);
    // The interrupt is raised last, when DBC, DNAD and the phase bits already describe where the
    // transfer stopped.
    if (short_move) {
        SYM_LOG(scripts_log(), 3, "ch%d: short Block Move (%u of %u bytes in phase %u)", ch(s),
                moved, count, phase);
        sym_stop_sist0(s, SYM_SIST0_MA);
    }
}

// ---- I/O and Read/Write ------------------------------------------------------------

void select(sym53c8xx_t *s, uint32_t first)
{
    uint32_t id = (first >> 16) & 0x0F;
    // The table form packs three settings into one word: 0x13050800 gives SCNTL3 0x13, target 5
    // and SXFER 0x08.
    if (first & (1u << 25)) {
        uint32_t word = sym_read_word(s, sym_reg32(s, SYM_DSA) + sext24(first));
        s->regs[SYM_SCNTL3] = (uint8_t)(word >> 24);
        id = (word >> 16) & 0x0F;
        s->regs[SYM_SXFER] = (uint8_t)(word >> 8);
    }
    s->regs[SYM_SDID] = (uint8_t)id;
    if (s->connected)
        wait_disconnect(s);
    scsi_msgbuf_clear(&s->msg);
    s->msg_taken = s->negotiation = 0;
    bool atn = first & (1u << 24);
    if (scsi_bus_select(s->bus, (int)id)) {
        s->connected = 1;
        s->target = (uint8_t)id;
        // Selecting with ATN opens a negotiation, so the script sees MESSAGE OUT first; without
        // ATN the phase comes from the bus at once.
        s->negotiation = atn;
        update_phase(s);
        SYM_LOG(scripts_log(), 3, "ch%d: selected target %d%s", ch(s), (int)id,
                atn ? " with ATN" : "");
        return;
    }
    SYM_LOG(scripts_log(), 3, "ch%d: select %d — arbitrating, no answer yet", ch(s), (int)id);
    // The script may go on while this is set, but blocked_by_select holds back instructions that
    // need the bus.
    s->select_pending = 1;
    uint32_t sel = s->regs[SYM_STIME0] & 0x0F;
    // The low four bits of STIME0 choose the delay by doubling: 1 gives 100 us and 12 gives 100 us
    // << 11 = 204.8 ms. Zero, or having no scheduler, ends the selection at once.
    if (!sel || !s->scheduler)
        sym53c8xx_select_timeout(s);
    else
        sym_schedule_select_timeout(s, kSelectUnitNs << (sel - 1));
}

void set_or_clear(sym53c8xx_t *s, uint32_t first, bool set)
{
    // The bits are independent, so one instruction can change carry, the SCNTL0 bit, ACK and ATN
    // together. ACK and ATN have the same bit positions here as in SOCL.
    if (first & (1u << 10))
        set_carry(s, set);
    if (first & (1u << 9))
        s->regs[SYM_SCNTL0] = (uint8_t)((s->regs[SYM_SCNTL0] & ~1) | (set ? 1 : 0));
    uint8_t bits = 0;
    if (first & (1u << 6))
        bits |= 0x40;
    if (first & (1u << 3))
        bits |= 0x08;
    if (set)
        s->regs[SYM_SOCL] |= bits;
    else
        s->regs[SYM_SOCL] &= (uint8_t)~bits;
    // Clearing ACK accepts the last message byte. The connection ends only if that message came
    // from the target and no buffered reply is still to be read.
    if (!set && (first & (1u << 6)) && s->msg_taken && !scsi_msgbuf_has_in(&s->msg)) {
        // The target goes bus-free after its last message.
        scsi_bus_release(s->bus);
        s->connected = 0;
        scsi_msgbuf_clear(&s->msg);
        s->msg_taken = s->negotiation = 0;
        update_phase(s);
        // Only noted here, because a Wait Disconnect that follows makes the disconnect expected;
        // sym53c8xx_scripts reports it if the flag is still set when the run ends.
        s->disconnect_seen = 1;
    }
}

void io_instruction(sym53c8xx_t *s, uint32_t first, uint32_t second)
{
    uint32_t target = second + ((first & (1u << 26)) ? dsp(s) : 0);
    switch ((first >> 27) & 7) {
    case 0:
        select(s, first);
        break;
    case 1:
        wait_disconnect(s);
        break;
    case 2:
        // With SIGP set, Wait Reselect jumps to its alternate address instead of waiting.
        if (s->regs[SYM_ISTAT] & SYM_ISTAT_SIGP) {
            set_dsp(s, target);
            break;
        }
        SYM_LOG(scripts_log(), 4, "ch%d: Wait Reselect — parked (no SIGP)", ch(s));
        // Parks on the instruction itself, so the next run executes it again and re-tests SIGP.
        // Unlike retry_later, no new run is scheduled here.
        set_dsp(s, dsp(s) - 8);
        s->parked = 1;
        s->running = 0;
        break;
    case 3:
        set_or_clear(s, first, true);
        break;
    // execute passes only opcodes 0 to 4 to this method, so this is opcode 4, Clear.
    default:
        set_or_clear(s, first, false);
        break;
    }
}

uint8_t alu(sym53c8xx_t *s, int op, uint8_t in, uint8_t operand)
{
    bool c = carry(s);
    unsigned sum = 0;
    uint8_t result = 0;
    switch (op) {
    case 0:
        result = operand;
        break;
    case 1:
        // Both shifts rotate through carry. Shifting 0x81 left with carry set gives 0x03 and carry
        // set; shifting 0x81 right with carry clear gives 0x40 and carry set.
        result = (uint8_t)(in << 1 | (c ? 1 : 0));
        c = in & 0x80;
        break;
    case 2:
        result = in | operand;
        break;
    case 3:
        result = in ^ operand;
        break;
    case 4:
        result = in & operand;
        break;
    case 5:
        result = (uint8_t)(in >> 1 | (c ? 0x80 : 0));
        c = in & 1;
        break;
    case 6:
    case 7:
        // 0xF0 + 0x20 is 0x110, so the result is 0x10 with carry set. Operation 7 also adds the
        // old carry, which lets a script chain bytes into wider sums.
        sum = (unsigned)in + operand + (op == 7 && c ? 1 : 0);
        result = (uint8_t)sum;
        c = sum > 255;
        break;
    }
    // Moves and logic operations left c alone, so for them this writes the old carry back.
    set_carry(s, c);
    return result;
}

void read_write(sym53c8xx_t *s, uint32_t first)
{
    int opcode = (first >> 27) & 7;
    uint8_t reg = (first >> 16) & 0x7F;
    uint8_t operand = (first & (1u << 23)) ? s->regs[SYM_SFBR] : (uint8_t)(first >> 8);
    int op = (first >> 24) & 7;
    // Opcode 5 computes from SFBR into the register, 6 from the register into SFBR, and 7 reads
    // and writes the same register. For example 0x7A1A0800 is opcode 7 with operation 2 and ORs
    // 0x08 into register 0x1A.
    uint8_t in = opcode == 5 ? s->regs[SYM_SFBR] : sym53c8xx_read(s, reg);
    uint8_t result = alu(s, op, in, operand);
    if (opcode == 6)
        s->regs[SYM_SFBR] = result;
    else
        sym53c8xx_reg_write(s, reg, result, true);
}

// ---- Transfer Control ------------------------------------------------------------

bool condition(sym53c8xx_t *s, uint32_t first)
{
    bool if_true = first & (1u << 19);
    if (first & (1u << 21))
        return carry(s) == if_true;
    bool phase_cmp = first & (1u << 17), data_cmp = first & (1u << 18);
    // With nothing to compare, bit 19 alone decides: set means unconditional, clear means the
    // instruction does nothing.
    if (!phase_cmp && !data_cmp)
        return if_true;
    bool phase_match = false, data_match = false;
    if (phase_cmp) {
        update_phase(s);
        phase_match = ((first >> 24) & 7) == s->phase;
    }
    if (data_cmp) {
        uint8_t mask = (uint8_t)(first >> 8);
        // Set mask bits are ignored. With mask 0x0F and data 0x42 an SFBR of 0x4B matches, because
        // the difference 0x09 lies wholly under the mask.
        data_match = ((s->regs[SYM_SFBR] ^ (uint8_t)first) & ~mask) == 0;
    }
    if (if_true)
        return (!phase_cmp || phase_match) && (!data_cmp || data_match);
    // The false form is not the plain inverse of the true one: if both compares are requested, a
    // match in either is enough to stop the transfer.
    return !(phase_cmp && phase_match) && !(data_cmp && data_match);
}

void transfer_control(sym53c8xx_t *s, uint32_t first, uint32_t second)
{
    if (!condition(s, first))
        return;
    int opcode = (first >> 27) & 7;
    uint32_t target = (first & (1u << 23)) ? dsp(s) + sext24(second) : second;
    switch (opcode) {
    case 1:
        // TEMP holds a single return address, so a nested call overwrites it unless the script
        // saves it first.
        sym_set_reg32(s, SYM_TEMP, dsp(s));
        set_dsp(s, target);
        break;
    case 2:
        set_dsp(s, sym_reg32(s, SYM_TEMP));
        break;
    case 3:
        sym_set_reg32(s, SYM_DSPS, second);
        // Bit 20 makes the interrupt fly by: INTF is raised and the script goes on. Without it the
        // script stops with SIR, and DSPS holds the vector for the driver.
        if (first & (1u << 20)) {
            s->regs[SYM_ISTAT] |= SYM_ISTAT_INTF;
            sym53c8xx_update_irq(s);
            SYM_LOG(scripts_log(), 3, "ch%d: INTFLY vector $%08X", ch(s), second);
            break;
        }
        SYM_LOG(scripts_log(), 3, "ch%d: INT vector $%08X", ch(s), second);
        sym_stop_dstat(s, SYM_DSTAT_SIR);
        break;
    default:
        set_dsp(s, target);
        break;
    }
}

// ---- Memory Move and Load/Store --------------------------------------------------------

// The register a bus address names within a decoding BAR 0, or -1.
int claimed_register(sym53c8xx_t *s, uint32_t address)
{
    uint32_t base = pci_bar_decoded_base(s->card, 0);
    // A base of 0 counts as not decoding. The lower bound is tested before the subtraction, which
    // would otherwise wrap to a large unsigned value.
    if (!base || address < base || address - base >= 128)
        return -1;
    return (int)(address - base);
}

void memory_move(sym53c8xx_t *s, uint32_t first, uint32_t source, uint32_t destination)
{
    // Source and destination must agree in their low two bits: 0x1002 to 0x2006 is accepted,
    // 0x1002 to 0x2004 is refused.
    if ((source ^ destination) & 3) {
        SYM_LOG(scripts_log(), 1, "ch%d: Memory Move alignment mismatch ($%08X -> $%08X)", ch(s),
                source, destination);
        sym_stop_dstat(s, SYM_DSTAT_IID);
        return;
    }
    uint32_t count = first & 0xFFFFFF;
    // Each side can be in I/O space on its own. Such a side goes byte by byte through the register
    // functions; an unclaimed address reads as 0xFF, and writes to it are dropped.
    bool from_io = s->regs[SYM_DMODE] & 0x20, to_io = s->regs[SYM_DMODE] & 0x10;
    uint8_t buffer[kPiece];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min<uint32_t>(count - done, kPiece);
        if (from_io) {
            for (uint32_t i = 0; i < n; i++) {
                int reg = claimed_register(s, source + done + i);
                if (reg < 0)
                    SYM_LOG(scripts_log(), 1, "ch%d: Memory Move from unclaimed I/O $%08X", ch(s),
                            source + done + i);
                buffer[i] = reg < 0 ? 0xFF : sym53c8xx_read(s, (uint32_t)reg);
            }
        } else {
            sym_dma_read(s, source + done, buffer, n);
        }
        if (to_io) {
            for (uint32_t i = 0; i < n; i++) {
                int reg = claimed_register(s, destination + done + i);
                if (reg < 0)
                    SYM_LOG(scripts_log(), 1, "ch%d: Memory Move to unclaimed I/O $%08X", ch(s),
                            destination + done + i);
                else
                    sym53c8xx_reg_write(s, (uint32_t)reg, buffer[i], true);
            }
        } else {
            sym_dma_write(s, destination + done, buffer, n);
        }
        done += n;
    }
}

void load_store(sym53c8xx_t *s, uint32_t first, uint32_t second)
{
    uint32_t reg = (first >> 16) & 0x7F;
    uint32_t n = first & 7;
    uint32_t address = (first & (1u << 28)) ? sym_reg32(s, SYM_DSA) + sext24(second) : second;
    // n comes from three bits and can reach 7, so the limit of 4 also protects the bytes array.
    // The register range must end within the 128 registers, and register and address must agree in
    // their low two bits.
    if (reg + n > 128 || n == 0 || n > 4 || ((reg ^ address) & 3)) {
        SYM_LOG(scripts_log(), 1, "ch%d: illegal Load/Store (reg $%02X, addr $%08X, %u bytes)",
                ch(s), reg, address, n);
        sym_stop_dstat(s, SYM_DSTAT_IID);
        return;
    }
    uint8_t bytes[4];
    // Bit 24 set loads registers from memory; clear stores registers to memory.
    if (first & (1u << 24)) {
        sym_dma_read(s, address, bytes, n);
        for (uint32_t i = 0; i < n; i++)
            sym53c8xx_reg_write(s, reg + i, bytes[i], true);
    } else {
        for (uint32_t i = 0; i < n; i++)
            bytes[i] = sym53c8xx_read(s, reg + i);
        sym_dma_write(s, address, bytes, n);
    }
}

// Instructions that need the bus cannot run while a select waits for its
// time-out.
bool blocked_by_select(uint32_t first)
{
    uint32_t type = first >> 30;
    if (type == 0)
        return true;
    if (type == 1) {
        uint32_t opcode = (first >> 27) & 7;
        // Select, Wait Disconnect and Wait Reselect have to wait, while Set, Clear and the
        // register operations may run.
        return opcode <= 2;
    }
    // A transfer needs the bus only when it compares the phase; carry tests, data compares and
    // plain jumps go ahead.
    return type == 2 && (first & (1u << 17));
}

void execute(sym53c8xx_t *s, uint32_t first, uint32_t second, uint32_t third)
{
    switch (first >> 30) {
    case 0:
        block_move(s, first, second);
        break;
    case 1:
        if (((first >> 27) & 7) <= 4)
            io_instruction(s, first, second);
        else
            read_write(s, first);
        break;
    case 2:
        transfer_control(s, first, second);
        break;
    default:
        if (first & (1u << 29))
            load_store(s, first, second);
        else
            memory_move(s, first, second, third);
        break;
    }
}

}  // namespace

void sym53c8xx_scripts(sym53c8xx_t *s)
{
    s->running = 1;
    s->parked = 0;
    uint32_t steps = 0;
    for (; s->running && steps < kBudget; steps++) {
        uint32_t at = dsp(s);
        uint32_t first = sym_read_word(s, at);
        uint32_t second = sym_read_word(s, at + 4);
        uint32_t third = 0;
        sym_set_reg32(s, SYM_DBC, first);
        sym_set_reg32(s, SYM_DSPS, second);
        // Memory Move, with top bits 110, is the only 12-byte instruction; Load/Store, with 111,
        // has the usual 8 bytes.
        bool memory_move = (first >> 29) == 6;
        if (memory_move)
            third = sym_read_word(s, at + 8);
        set_dsp(s, at + (memory_move ? 12 : 8));
        s->instructions++;
        SYM_LOG(scripts_log(), 5, "ch%d: $%08X: %08X %08X", ch(s), at, first, second);
        if (s->select_pending && blocked_by_select(first)) {
            SYM_LOG(scripts_log(), 4, "ch%d: waiting on the selection at $%08X", ch(s), at);
            s->running = 0;
            break;
        }
        execute(s, first, second, third);
        // Single-step mode interrupts after each instruction that left the script running, so a
        // handler that already stopped it is not reported twice.
        if (s->running && (s->regs[SYM_DCNTL] & 0x10))
            sym_stop_dstat(s, SYM_DSTAT_SSI);
    }
    if (s->disconnect_seen) {
        s->disconnect_seen = 0;
        sym_stop_sist0(s, SYM_SIST0_UDC);
    }
    // A script that polls memory could loop here forever while the guest waits. With a scheduler
    // it gives way and resumes at the same DSP after 20 us; without one nothing here could resume
    // it, so it is stopped as a runaway.
    if (s->running && steps >= kBudget) {
        if (s->scheduler) {
            SYM_LOG(scripts_log(), 4, "ch%d: SCRIPTS yielding after %u instructions (DSP $%08X)",
                    ch(s), kBudget, dsp(s));
            s->running = 0;
            sym_schedule_start(s, kYieldNs);
        } else {
            SYM_LOG(scripts_log(), 0,
                    "ch%d: SCRIPTS ran %u instructions without halting; stopping (DSP $%08X)",
                    ch(s), kBudget, dsp(s));
            sym_stop_dstat(s, SYM_DSTAT_RUNAWAY);
        }
    }
}
