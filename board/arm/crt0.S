/* Start code of a program on an ARM core of the board.
 *
 * A cluster's ARM core reaches here from the start stub at its address 0
 * (blx), the central core directly at the entry; both in ARM state and in a
 * privileged mode, with VFP already enabled. The loader writes only the file
 * bytes of each segment, so .bss is cleared here. The generic timer's count
 * at the start is what clock() counts from. */
        .syntax unified
        .arm

        .section .text.start, "ax", %progbits
        .global _start
        .type   _start, %function
_start:
        /* The generic timer's count at the start, kept in r4:r5 until .bss
         * is clear: clock() and times() count from it. */
        isb
        mrrc    p15, 0, r4, r5, c14
        ldr     sp, =__stack_top
        mov     fp, #0
        mov     lr, #0

        /* Clear .bss: word by word, its bounds are word aligned. */
        ldr     r0, =__bss_start__
        ldr     r1, =__bss_end__
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     r0, =__tk_start_count
        strd    r4, r5, [r0]

        /* The generic timer's event stream (CNTKCTL.EVNTEN, on bit 10 of the
         * counter: an event every 2048 ticks), so that a core waiting in
         * wfe for a word of the host's wakes to look again. */
        mrc     p15, 0, r0, c14, c1, 0
        bic     r0, r0, #0xF0
        orr     r0, r0, #(10 << 4) | (1 << 2)
        mcr     p15, 0, r0, c14, c1, 0

        /* The destructors of .fini_array (C's destructor functions) run at
         * exit after those that C++ constructors register with
         * __cxa_atexit, as the start files of a hosted system arrange; then
         * the constructors, then main(argc, argv) with the arguments the
         * loader left (none: argc 0), then exit with its value. */
        ldr     r0, =__libc_fini_array
        bl      atexit
        bl      __libc_init_array
        bl      __tk_take_arguments
        mov     r6, r0
        /* The stack's lowest address into the block: from here on the
         * simulated board guards the first bytes and the band below the
         * stack (tk40912/board_map.h). */
        bl      __tk_guard_program
        mov     r0, r6
        ldr     r1, =__tk_argv
        ldr     r1, [r1]
        bl      main
        bl      exit
2:      wfi
        b       2b
        .size   _start, . - _start

        .ltorg

        /* The handle of this program for __cxa_atexit, which C++ passes
         * with every destructor it registers (the compiler's own start files
         * define it; a program without them takes it from here). */
        .section .data.__dso_handle, "aw", %progbits
        .balign 4
        .global __dso_handle
        .hidden __dso_handle
        .type   __dso_handle, %object
__dso_handle:
        .word   __dso_handle
        .size   __dso_handle, 4

        /* The count at the start (clock.c). */
        .section .bss.__tk_start_count, "aw", %nobits
        .balign 8
        .global __tk_start_count
        .type   __tk_start_count, %object
__tk_start_count:
        .space  8
        .size   __tk_start_count, 8
