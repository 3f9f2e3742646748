# kestrano_embed(target symbol file): links `file` into `target` as read-only data. The bytes are
# reachable through the symbols `symbol` and `symbol_end` (declare them with KESTRANO_EMBEDDED in
# update/embedded.hpp). The assembler's .incbin keeps large files (fonts) fast to build.
function(kestrano_embed target symbol file)
  get_filename_component(file "${file}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${asm}.in"
    "  .section .rodata.${symbol},\"a\"\n"
    "  .global ${symbol}\n"
    "  .global ${symbol}_end\n"
    "  .balign 16\n"
    "${symbol}:\n"
    "  .incbin \"${file}\"\n"
    "${symbol}_end:\n"
    "  .byte 0\n"
    "  .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
