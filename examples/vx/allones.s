; Returns 0xFFFFFFFF: every bit of the result word set.
main:   li      rv, -1          ; one word: addi rv, zero, -1
        ret
