; Runs a few good instructions, then a word that is no instruction: the core
; stops with "undefined instruction" at the address of `bad`.
main:   li      r3, 5
        addi    r3, r3, 1
        st      r3, [scratch]
bad:    .word   0xFF000000      ; opcode 0xFF is undefined
        ret

        .data
scratch: .space 1
