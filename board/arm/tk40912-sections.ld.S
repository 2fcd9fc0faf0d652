/* Sections of a board program, shared by the scripts of both core kinds.
 * They set __local_base/__local_end (the image and the stack) and
 * __shared_base (the remote-call sections, then the heap up to __heap_end).
 *
 * Every loadable segment ends on a 4-byte boundary: the loader moves whole
 * words and would drop the last bytes of a shorter segment.
 *
 * The build runs this script through the C preprocessor with the board's
 * headers, which give the sizes of the remote-call areas and the place of
 * the shared region. */
#include "tk40912/rpc.h"
#include "tk40912/shared_region.h"

PHDRS
{
  text PT_LOAD FLAGS(5);   /* r-x */
  data PT_LOAD FLAGS(6);   /* rw- */
  rpc  PT_LOAD FLAGS(6);   /* rw-: status block with file bytes, ring without */
}

__stack_top = __local_end;
__stack_limit = __stack_top - __stack_size;
/* Kept free between the image and the stack: an access there is a stack
 * overflow (TK_STACK_GUARD_BYTES of tk40912/board_map.h). */
__stack_guard = 0x400;

SECTIONS
{
  . = __local_base;

  .text : ALIGN(4)
  {
    KEEP(*(.text.start))
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } :text

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } :text

  .ARM.extab : ALIGN(4)
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
    . = ALIGN(4);
  } :text

  .ARM.exidx : ALIGN(4)
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
    . = ALIGN(4);
  } :text

  .preinit_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } :text

  .init_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    PROVIDE_HIDDEN(__init_array_end = .);
  } :text

  .fini_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP(*(.fini_array .dtors))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } :text

  .data : ALIGN(8)
  {
    __data_start__ = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end__ = .;
  } :data

  __tk_data_end = .;

  /* TK_SHARED variables, in the shared region at the same address in every
   * program: no file bytes and no segment, so that loading a program never
   * writes over what other cores keep there. This statement comes before
   * .bss, whose patterns would take its input sections too. */
  .tk_shared TK_SHARED_REGION (NOLOAD) :
  {
    __tk_shared_start = .;
    KEEP(*(.bss.tk_shared .bss.tk_shared.*))
    __tk_shared_end = .;
  } :NONE
  ASSERT(__tk_shared_end - __tk_shared_start <= TK_SHARED_REGION_LENGTH,
         "the TK_SHARED variables do not fit in the shared region")

  .bss ALIGN(__tk_data_end, 8) (NOLOAD) :
  {
    __bss_start__ = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } :data

  __image_end = .;
  /* tk40912cc links again with __tk_fit_report defined to tell by how much
   * a program that fails here is over. */
  ASSERT(DEFINED(__tk_fit_report) || __image_end + __stack_guard <= __stack_limit,
         "program image and stack do not fit in the core's local memory")

  /* Remote calls: 8 status words, zero in the file so that every load
   * clears them; then the words of the request ring and of the reply
   * block, which need no clearing. */
  .rpc_services __shared_base : ALIGN(4)
  {
    __rpc_status = .;
    LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
  } :rpc

  .rpc_services.bss (NOLOAD) : ALIGN(4)
  {
    __rpc_ring = .;
    . += TK_RPC_RING_WORDS * 4;
    __rpc_reply = .;
    . += TK_RPC_REPLY_WORDS * 4;
    __rpc_end = .;
  } :rpc

  __heap_start = ALIGN(__rpc_end, 8);
  ASSERT(__heap_start <= __heap_end, "no room for the heap")

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macro 0 : { *(.debug_macro) }

  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) }
}
