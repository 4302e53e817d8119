/* The packed installer program, as tools/pack_program wrote it, in the
   loader's segment; HLV_PACKED_PROGRAM names its file. */
    .section .program, "a"
    .globl packed_program
packed_program:
    .incbin HLV_PACKED_PROGRAM
    .globl packed_program_end
packed_program_end:
    .section .note.GNU-stack, "", @progbits
