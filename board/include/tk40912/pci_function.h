/* The board's PCI function as the host's driver programs it and the board
 * answers: its two regions, the registers of the register region (byte
 * offsets), the DMA descriptor format and the configuration space bits the
 * driver reads. The driver and the simulated board both take these facts
 * from here. */
#ifndef TK40912_PCI_FUNCTION_H
#define TK40912_PCI_FUNCTION_H

/* Regions: the register region (1 MiB) and the aperture (64 MiB), whose
 * bus address is set in the aperture base register. */
#define TK_PCI_REGISTER_REGION_LENGTH 0x100000u
#define TK_PCI_APERTURE_LENGTH 0x4000000u
#define TK_PCI_APERTURE_BASE 0xDC848u

/* Interrupt logic. */
#define TK_PCI_INTERRUPT_FLAG 0x60054u      /* non-zero once the board has signalled */
#define TK_PCI_INTERRUPT_CONTROL 0xCB018u
#define TK_PCI_INTERRUPT_PENDING 0x100u     /* bit 8 of the control register */
#define TK_PCI_INTERRUPT_ACKNOWLEDGE 0xCB020u
#define TK_PCI_ACKNOWLEDGE_REQUEST 2u       /* written by the host */
#define TK_PCI_ACKNOWLEDGE_DONE 4u          /* set by the board in answer */

/* DMA engine. */
#define TK_PCI_DMA_CONTROL 0xDE000u
#define TK_PCI_DMA_RUN_TO_BOARD 1u /* host to board */
#define TK_PCI_DMA_RUN_TO_HOST 3u  /* board to host */
#define TK_PCI_DMA_DESCRIPTOR_ADDRESS 0xDE004u
#define TK_PCI_DMA_SETUP 0xDE0A4u
#define TK_PCI_DMA_SETUP_VALUE 0x101u
#define TK_PCI_DMA_STATUS0 0xDE0ACu /* four status registers, a word apart */
#define TK_PCI_DMA_STATUS_COUNT 4u

/* Descriptor table: descriptors of eight 32-bit words. */
#define TK_PCI_DESCRIPTOR_TABLE 0x68000u
#define TK_PCI_DESCRIPTOR_SIZE 32u
#define TK_PCI_DESCRIPTOR_COUNT 1024u
#define TK_PCI_WORD_BOARD_ADDRESS 0u
#define TK_PCI_WORD_HOST_LOW 2u
#define TK_PCI_WORD_HOST_HIGH 3u
#define TK_PCI_WORD_CONTROL 5u
#define TK_PCI_WORD_COMPLETION 6u
#define TK_PCI_WORD_NEXT 7u
#define TK_PCI_CONTROL_COUNT_MASK 0x00FFFFFFu
#define TK_PCI_CONTROL_LAST 0x01000000u
#define TK_PCI_CONTROL_CHAIN 0x20000000u
#define TK_PCI_COMPLETION_MASK 0x00FFFFFFu
#define TK_PCI_COMPLETION_DONE 0x010000u
#define TK_PCI_COMPLETION_FAILED 0x020000u

/* Configuration space: byte 6, bit 3 is the interrupt status. */
#define TK_PCI_CONFIG_LENGTH 64u
#define TK_PCI_CONFIG_STATUS_LOW 6u
#define TK_PCI_CONFIG_INTERRUPT_STATUS 0x08u

#endif /* TK40912_PCI_FUNCTION_H */
