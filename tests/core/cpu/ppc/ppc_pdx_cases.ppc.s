# Snippets of the predecoded executor's directed tests, each ending with the
# marker word; their order is the Snippet enum of ppc_pdx_test.cpp.

    .macro end
    .long 0x0000CAFE
    .endm

    .text
    add r3, r3, r4              # ADD_SELF
    end
    subf r3, r4, r5             # SUBF
    end
    slw r3, r4, r5              # SLW
    end
    srw r3, r4, r5              # SRW
    end
    srawi r3, r4, 0             # SRAWI_0
    end
    srawi r3, r4, 4             # SRAWI_4
    end
    subfic r3, r4, 0            # SUBFIC
    end
    addic r3, r4, 1             # ADDIC
    end
    neg. r3, r4                 # NEG_RC
    end
    cntlzw. r3, r4              # CNTLZW_RC
    end
    rlwinm r3, r4, 0, 31, 0     # RLWINM_WRAP
    end
    cmpw r4, r5                 # CMPW
    end
    cmplw r4, r5                # CMPLW
    end
    mtxer r4                    # MTXER
    end
    .long 0x84840004            # LWZU_SAME: lwzu r4, 4(r4), which the assembler refuses
    end
    lbz r3, 0(r4)               # LBZ
    end
    lwz r3, 0(r4)               # LWZ
    end
1:  bdnz 1b                     # BDNZ_SELF
    end
    bdnz 1f                     # BDNZ_NEXT
1:  nop
    end
1:  b 1b                        # SPIN
    end
1:  addi r3, r3, 1              # LOOP
    b 1b
    end
    b .+0x2000                  # B_FAR
    end
    addi r3, r3, 1              # STRAIGHT
    addi r3, r3, 1
    addi r3, r3, 1
    addi r3, r3, 1
    end
    .long 0x42A00008            # BO21: bc with BO 21
    end
    .long 0                     # ZERO: primary opcode 0
    end
    addi r3, r3, 2              # LE_PAIR: read second in little-endian mode
    addi r3, r3, 1
    end
    stwu r3, 8(r4)              # STWU
    end
    blr                         # BLR
    end
1:  lwz r3, 0x208(0)            # ABS_LOOP: the test ROMs' main loop, on absolute
    addi r3, r3, 1              # low memory
    stw r3, 0x208(0)
    b 1b
    end
1:  addi r3, r3, 1              # ABS_CODE: placed at 0x7000; the store puts the
    lwz r4, 0x7010(0)           # word at 0x7010 over the first, which the branch
    stw r4, 0x7000(0)           # back then runs
    b 1b
    addi r3, r3, 0x100
    end
    lwz r3, -8(0)               # ABS_LOAD_FAR: 0xFFFFFFF8
    end
    stw r3, -4(0)               # ABS_STORE_FAR: 0xFFFFFFFC
    end
    stw r3, 0x6000(0)           # ABS_DEVICE_STORE
    addi r4, r4, 1
    end
    lwz r3, 0x6000(0)           # ABS_DEVICE_LOAD
    addi r4, r4, 1
    end
    stb r3, 0x6000(0)           # ABS_DEVICE_BYTE
    addi r4, r4, 1
    addi r4, r4, 1
    end
    stw r3, 0x6000(0)           # ABS_DEVICE_MASK
    lwz r4, 0(r5)
    end
