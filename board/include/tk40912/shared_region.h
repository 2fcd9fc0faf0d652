/* The shared region: memory that every core of a board reaches at one
 * address, for the data of a multi-core program. TK_SHARED variables of the
 * ARM programs and the .tk_shared section of the VX programs lie here, so
 * one name is one place in every program of a job.
 *
 * It is central upper memory right after the central core's heap
 * (central.ld ends that at 0x61100000): an ARM core of any kind reaches it
 * at its bus address, a VX core at the bus address divided by 4 (its words;
 * docs/vx-isa.md). The loader never writes it (its sections have no file
 * bytes) and a board reset leaves it as it is; a launcher that resets the
 * board clears it, so a job starts with it all zero.
 *
 * Plain numbers only: the linker scripts and the VX assembler take these
 * too, the scripts preprocessed as assembler, which knows no unsigned
 * suffix. */
#ifndef TK40912_SHARED_REGION_H
#define TK40912_SHARED_REGION_H

#ifdef __ASSEMBLER__
#define TK_SHARED_NUMBER(n) n
#else
#define TK_SHARED_NUMBER(n) n##u
#endif

/* Bus address of the region, which is an ARM core's byte address of it. */
#define TK_SHARED_REGION TK_SHARED_NUMBER(0x61100000)
/* Its length in bytes. */
#define TK_SHARED_REGION_LENGTH TK_SHARED_NUMBER(0x100000)
/* A VX core's word address of the region. */
#define TK_SHARED_REGION_VX (TK_SHARED_REGION / 4)

/* The section that TK_SHARED puts an ARM program's variables into (a .bss
 * name, so that the compiler refuses an initialiser: nothing loads one), and
 * the section of a VX program that labels the region. */
#define TK_SHARED_INPUT_SECTION ".bss.tk_shared"
#define TK_SHARED_SECTION ".tk_shared"

#endif /* TK40912_SHARED_REGION_H */
