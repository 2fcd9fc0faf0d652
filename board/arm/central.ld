/* Programs for the central ARM core.
 *
 *   0x000000..0x0007FF  kept free, as on a cluster's core
 *   0x000800..          code, read-only data, data, .bss
 *           ..0x060000  stack (growing down; 0x60000..0x7FFFF holds the
 *                       exchange blocks and is never written by a program image)
 *   0x100000            remote-call status block and ring (central memory)
 *   after them..0x1100000  heap */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

PROVIDE(__stack_size = 0x8000);
__local_base = 0x800;
__local_end = 0x60000;
__shared_base = 0x100000;
PROVIDE(__heap_end = 0x1100000);

INCLUDE tk40912-sections.ld
