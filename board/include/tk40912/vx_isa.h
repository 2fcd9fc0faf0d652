/* The VX instruction set of the simulated board: encoding constants shared by
 * the core model and the assembler. docs/vx-isa.md describes every instruction.
 *
 * An instruction is one 32-bit little-endian word; two instructions (LDL and
 * JL) are followed by a literal word. The top byte is the opcode. Addresses
 * count 32-bit words: word address w is byte address 4*w of the core. */
#ifndef TK40912_VX_ISA_H
#define TK40912_VX_ISA_H

#include <stdint.h>

/* Registers: r0 reads as 0 and ignores writes. */
#define VX_REGISTERS 16u
#define VX_REG_ZERO 0u /* always 0 */
#define VX_REG_RV 1u   /* return value; the value FIN r1 reports */
#define VX_REG_LR 2u   /* link register of CALL, BL, CALLR */
#define VX_REG_SP 15u  /* stack pointer by convention (no instruction uses it) */

/* Fields. */
#define VX_OPCODE_SHIFT 24u
#define VX_A_SHIFT 20u /* first register field (bits 23..20) */
#define VX_B_SHIFT 16u /* second register field (bits 19..16) */
#define VX_C_SHIFT 12u /* third register field (bits 15..12) */
#define VX_D_SHIFT 8u  /* fourth register field (bits 11..8) */
#define VX_REG_MASK 0xFu
#define VX_IMM16_MASK 0xFFFFu
#define VX_OFF12_MASK 0xFFFu

#define VX_OPCODE(word) ((uint32_t)(word) >> VX_OPCODE_SHIFT)
#define VX_FIELD_A(word) (((uint32_t)(word) >> VX_A_SHIFT) & VX_REG_MASK)
#define VX_FIELD_B(word) (((uint32_t)(word) >> VX_B_SHIFT) & VX_REG_MASK)
#define VX_FIELD_C(word) (((uint32_t)(word) >> VX_C_SHIFT) & VX_REG_MASK)
#define VX_FIELD_D(word) (((uint32_t)(word) >> VX_D_SHIFT) & VX_REG_MASK)

/* Bits that must be 0 in each format; a word with any of them set is an
 * undefined instruction. */
#define VX_RESERVED_R 0x00000FFFu   /* op a b c ----      */
#define VX_RESERVED_A 0x000FFFFFu   /* op a -----          */
#define VX_RESERVED_AB 0x0000FFFFu  /* op a b ----         */
#define VX_RESERVED_ABC 0x00000FFFu /* op a b c ---        */
#define VX_RESERVED_JR 0x000000FFu  /* op link cond test target -- */
#define VX_RESERVED_NONE 0x00FFFFFFu

/* Formats:
 *   R:   op | rd<<20 | ra<<16 | rb<<12                   rd = ra OP rb
 *   I:   op | rd<<20 | ra<<16 | imm16                    rd = ra OP imm
 *   J:   op | link<<20 | cond<<16 | test<<12 | low12     jumps, see below  */
#define VX_ENCODE_R(op, rd, ra, rb) \
  (((uint32_t)(op) << 24) | ((uint32_t)(rd) << 20) | ((uint32_t)(ra) << 16) | ((uint32_t)(rb) << 12))
#define VX_ENCODE_I(op, rd, ra, imm) \
  (((uint32_t)(op) << 24) | ((uint32_t)(rd) << 20) | ((uint32_t)(ra) << 16) | ((uint32_t)(imm) & 0xFFFFu))
#define VX_ENCODE_J(op, link, cond, test, low12)                                                   \
  (((uint32_t)(op) << 24) | ((uint32_t)(link) << 20) | ((uint32_t)(cond) << 16) | \
   ((uint32_t)(test) << 12) | ((uint32_t)(low12) & 0xFFFu))

/* Opcodes (the top byte). Every value not listed is undefined. */
#define VX_OP_NOP 0x01u

/* Register-register arithmetic and logic (R format): rd = ra OP rb. */
#define VX_OP_ADD 0x10u
#define VX_OP_SUB 0x11u
#define VX_OP_MUL 0x12u  /* low 32 bits of the product */
#define VX_OP_AND 0x13u
#define VX_OP_OR 0x14u
#define VX_OP_XOR 0x15u
#define VX_OP_SHL 0x16u  /* by rb & 31 */
#define VX_OP_SHR 0x17u  /* logical, by rb & 31 */
#define VX_OP_SRA 0x18u  /* arithmetic, by rb & 31 */
#define VX_OP_SEQ 0x19u  /* 1 if ra == rb, else 0 */
#define VX_OP_SNE 0x1Au
#define VX_OP_SLT 0x1Bu  /* signed */
#define VX_OP_SLTU 0x1Cu /* unsigned */
#define VX_OP_DIVU 0x1Du /* unsigned; x / 0 = 0xFFFFFFFF */
#define VX_OP_REMU 0x1Eu /* unsigned; x % 0 = x */

/* The same operations with a 16-bit immediate (I format): opcode + 0x10.
 * AND, OR and XOR zero-extend the immediate, the shifts use imm & 31 (the
 * other bits must be 0), every other one sign-extends it. */
#define VX_OP_IMMEDIATE 0x10u
#define VX_OP_ADDI 0x20u
#define VX_OP_SUBI 0x21u
#define VX_OP_MULI 0x22u
#define VX_OP_ANDI 0x23u
#define VX_OP_ORI 0x24u
#define VX_OP_XORI 0x25u
#define VX_OP_SHLI 0x26u
#define VX_OP_SHRI 0x27u
#define VX_OP_SRAI 0x28u
#define VX_OP_SEQI 0x29u
#define VX_OP_SNEI 0x2Au
#define VX_OP_SLTI 0x2Bu
#define VX_OP_SLTUI 0x2Cu
#define VX_OP_DIVUI 0x2Du
#define VX_OP_REMUI 0x2Eu

/* Constants. */
#define VX_OP_LUI 0x30u /* rd = imm16 << 16 (field B must be 0) */
#define VX_OP_LDL 0x31u /* rd = the literal word after the instruction (format A) */

/* Memory, I format: word address = ra + sign-extended imm16. */
#define VX_OP_LD 0x40u /* rd = mem[ra + imm] */
#define VX_OP_ST 0x41u /* mem[ra + imm] = rd */

/* Jumps, J format. `link` names the register that receives the return
 * address (r0: none); `cond` tests register `test` against 0. The link value
 * is the address after the instruction (after its literal for JL). */
#define VX_OP_JL 0x48u /* target = the literal word after the instruction; low12 must be 0 */
#define VX_OP_JR 0x49u /* target = register in bits 11..8; bits 7..0 must be 0 */
#define VX_OP_B 0x4Au  /* target = this instruction's address + sign-extended low12 */

#define VX_COND_EQZ 0x0u
#define VX_COND_NEZ 0x1u
#define VX_COND_LTZ 0x2u /* signed */
#define VX_COND_GEZ 0x3u
#define VX_COND_GTZ 0x4u
#define VX_COND_LEZ 0x5u
#define VX_COND_ALWAYS 0x7u /* 6 and 8..15 are undefined */

/* Board services. */
#define VX_OP_FIN 0x50u   /* finish the program with register A as its result */
#define VX_OP_SYNC 0x51u  /* barrier: offer registers A, B, C; receive the host's words into them */
#define VX_OP_SLEEP 0x52u /* sleep register A microseconds */
#define VX_OP_RPC 0x53u   /* remote call: A status block, B ring, C request, D reply destination */
#define VX_OP_CID 0x54u   /* register A = cluster << 8 | core */

/* The start stub and the remote-call layout that these instructions meet
 * are the board's, in tk40912/board_map.h and tk40912/rpc.h. */

/* Largest word address a core can name (byte address 4*w must fit 32 bits). */
#define VX_WORD_ADDRESS_LIMIT 0x40000000u

#endif
