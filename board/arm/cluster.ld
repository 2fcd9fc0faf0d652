/* Programs for a cluster's ARM core.
 *
 * Local addresses only, so one program runs on the ARM core of any cluster:
 *   0x000000..0x0007FF  start stub area (the loader writes the stub there)
 *   0x000800..          code, read-only data, data, .bss
 *           ..0x040000  stack (top of the 256 KiB local memory, growing down)
 *   0x1000000           remote-call status block and ring
 *   after them..0x2000000  heap
 * 0x100000..0x2FFFFF holds the VX cores' local memories and is not used. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

PROVIDE(__stack_size = 0x8000);
__local_base = 0x800;
__local_end = 0x40000;
__shared_base = 0x1000000;
PROVIDE(__heap_end = 0x2000000);

INCLUDE tk40912-sections.ld
