; Never finishes: counts in rv and sleeps a millisecond per round, so that it
; keeps a core busy without keeping the machine busy.
main:   li      r3, 1000        ; microseconds per round
loop:   addi    rv, rv, 1
        sleep   r3
        b       loop
