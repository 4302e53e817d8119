/* The loader's layout: one read+execute segment that holds the headers,
   the code, the read-only data and, last, the packed installer program
   (so that a file cut short loses the program, never the code that says
   so), and a stack that is not executable. The loader keeps no writable
   data: a link that would give it some fails here. */
ENTRY(_start)
PHDRS
{
    image PT_LOAD FILEHDR PHDRS FLAGS(5);
    stack PT_GNU_STACK FLAGS(6);
}
SECTIONS
{
    . = 0x400000 + SIZEOF_HEADERS;
    .text : { *(.text.start) *(.text .text.*) } :image
    .rodata : { *(.rodata .rodata.*) } :image
    .program : { *(.program) } :image
    .data : { *(.data .data.* .bss .bss.* COMMON) } :image
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
ASSERT(SIZEOF(.data) == 0, "the loader may keep no writable data")
