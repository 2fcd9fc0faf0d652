; Meets the host at the barrier and returns the first word the host offered.
; The program offers its own cluster and core number (cluster << 8 | core)
; and two marker words.
main:   cid     r3
        li      r4, 0x5678
        li      r5, 0x9ABC
        sync    r3, r4, r5      ; r3..r5 now hold the host's three words
        mov     rv, r3
        ret
