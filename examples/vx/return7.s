; Returns 7, the sum of a small table in memory.
        .text
main:   li      r3, table       ; r3: next entry
        li      r4, 4           ; r4: entries left
        li      rv, 0
loop:   beqz    r4, done
        ld      r5, [r3]
        add     rv, rv, r5
        addi    r3, r3, 1
        subi    r4, r4, 1
        b       loop
done:   ret

        .data
table:  .word   1, 2, 3, 1
