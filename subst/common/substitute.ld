/* Linker script of the substitute kernel libraries. It places only what the libraries are
 * made of: code, data, the export directory and the base relocations. Unlike the default
 * script it emits no terminating import descriptor, so a library that imports nothing has no
 * import directory at all (not even an empty one). An object that did import something
 * would bring its .idata sections in as orphans, and the export-table test would see them. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .data BLOCK(__section_alignment__) : { *(.data) *(.data2) *(SORT(.data$*)) }
  .rdata BLOCK(__section_alignment__) : { *(.rdata) *(SORT(.rdata$*)) }
  .bss BLOCK(__section_alignment__) : { *(.bss) *(COMMON) }
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ :
  {
    *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) *(.debug$S) *(.debug$T) *(.debug$F)
  }
}
