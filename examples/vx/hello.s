; Prints "hello from VX" and a line end through the host's console service
; (remote call 0xFF000002: L characters, one per word), then returns 0.
        .equ    WRITE_CONSOLE, 0xFF000002

main:   li      r3, status
        li      r4, ring
        li      r5, request
        li      r6, reply
        rpc     r3, r4, r5, r6  ; no reply for this service: returns at once
        li      rv, 0
        ret

        .data
request: .word  text_end - text, WRITE_CONSOLE
text:   .chars  "hello from VX\n"
text_end:
reply:  .space  2

        .section .rpc_services          ; 8 words: the status block
status:
        .section .rpc_services.bss      ; the ring and the reply block
ring:
