; VX core 0 of cluster c in the histogram job: worker 4 + c. Waits for the
; input at the job's barrier, counts the bytes of its slice straight into its
; histogram in the shared region and raises its done flag. Returns 0.
;
; The .tk_shared section below names the shared region's words as job.h
; lays them out (the word offsets JOB_..._WORD there).

        .equ    WORKER0, 4              ; the VX workers follow the four ARM ones
        ; The job's members (JOB_MEMBERS): bit 0 the central core, bits 1, 6,
        ; 11, 16 the clusters' ARM cores, bits 2, 7, 12, 17 their VX cores 0.
        .equ    MEMBERS, 1 + 2 + 64 + 2048 + 65536 + 4 + 128 + 4096 + 131072

main:   mov     r15, lr                 ; the return into the start stub (no stack here)
        cid     r10                     ; cluster << 8 | core
        shri    r10, r10, 8
        addi    r10, r10, WORKER0       ; r10: worker number
        li      r3, start
        li      r4, MEMBERS
        call    tk_barrier_wait

        li      r3, bounds
        add     r3, r3, r10
        ld      r11, [r3]               ; r11: next byte
        ld      r12, [r3 + 1]           ; r12: end of the slice
        muli    r13, r10, 256
        li      r3, counts
        add     r13, r13, r3            ; r13: this worker's histogram
        li      r14, data
count:  sltu    r5, r11, r12
        beqz    r5, counted
        shri    r6, r11, 2
        add     r6, r6, r14
        ld      r6, [r6]                ; the word holding the byte
        andi    r7, r11, 3
        shli    r7, r7, 3
        shr     r6, r6, r7
        andi    r6, r6, 0xFF            ; the byte (words are little-endian)
        add     r6, r6, r13
        ld      r7, [r6]
        addi    r7, r7, 1
        st      r7, [r6]
        addi    r11, r11, 1
        b       count

        ; The flag after the counts: a VX core's stores are seen in the order
        ; it makes them.
counted: li     r3, done
        add     r3, r3, r10
        li      r5, 1
        st      r5, [r3]
        li      rv, 0
        jr      r15

; The SDK's barrier (board/README.md, "Multi-core programs"): r3 the
; barrier's word address, r4 the members; uses r5 to r9.
tk_barrier_wait:
        cid     r5
        shri    r6, r5, 8               ; cluster
        andi    r5, r5, 0xFF            ; core
        muli    r6, r6, 5
        add     r5, r5, r6
        addi    r5, r5, 2               ; this core's word: 2 + 5 * cluster + core
        add     r6, r3, r5
        ld      r7, [r6]
        addi    r7, r7, 1               ; r7: this round
        st      r7, [r6]                ; come, after everything stored before
        mov     r5, r3                  ; r5: a member's word
        mov     r6, r4                  ; r6: members not yet looked at
tk_barrier_next:
        beqz    r6, tk_barrier_done
        andi    r8, r6, 1
        beqz    r8, tk_barrier_skip
        li      r9, 16                  ; r9: the pause, 16 microseconds at first
tk_barrier_look:
        ld      r8, [r5]
        sub     r8, r8, r7
        bgez    r8, tk_barrier_skip     ; come, or already a round ahead
        sleep   r9
        sltui   r8, r9, 1024
        shl     r9, r9, r8              ; twice as long, up to 1024 microseconds
        b       tk_barrier_look
tk_barrier_skip:
        shri    r6, r6, 1
        addi    r5, r5, 1
        b       tk_barrier_next
tk_barrier_done:
        ret

        .section .tk_shared
job:                                    ; struct job, at the region's start
start:  .space  32                      ; tk_barrier_t
length: .space  1
bounds: .space  9
done:   .space  8
counts: .space  8 * 256
data:   .space  0x40000 - (50 + 8 * 256)   ; the rest of the region's 0x40000 words
