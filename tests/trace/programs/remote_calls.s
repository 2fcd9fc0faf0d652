; Writes LINES lines to the host's console (remote call 0xFF000002), with a
; busy loop before each, then returns 0.
        .equ    WRITE_CONSOLE, 0xFF000002
        .equ    LINES, 20

main:   mov     r9, lr          ; spin's call links into lr
        li      r7, LINES
again:  call    spin
        li      r3, status
        li      r4, ring
        li      r5, request
        li      r6, reply
        rpc     r3, r4, r5, r6
        subi    r7, r7, 1
        bnez    r7, again
        mov     lr, r9
        li      rv, 0
        ret

spin:   ldl     r8, 200000
spin_loop:
        subi    r8, r8, 1
        bnez    r8, spin_loop
        ret

        .data
request: .word  text_end - text, WRITE_CONSOLE
text:   .chars  "line from VX\n"
text_end:
reply:  .space  2

        .section .rpc_services          ; 8 words: the status block
status:
        .section .rpc_services.bss      ; the ring and the reply block
ring:
