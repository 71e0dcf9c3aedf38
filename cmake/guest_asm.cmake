# Guest code for tests is written in assembly and assembled with Debian's
# cross binutils. A file named <name>.<cpu>.s (cpu: 68000, 68020, 68030,
# 68040, 68060 or ppc) anywhere under tests/ becomes
# ${TQ_GUEST_DIR}/<name>.o (for objdump comparisons) and <name>.bin (the flat
# image the tests load). The main build assembles one of them too: the
# compact test ROM that the headless host ships as its demonstration ROM.
set(TQ_GUEST_DIR "${CMAKE_BINARY_DIR}/guest")

find_program(TQ_M68K_AS m68k-linux-gnu-as)
find_program(TQ_M68K_OBJCOPY m68k-linux-gnu-objcopy)
find_program(TQ_PPC_AS powerpc-linux-gnu-as)
find_program(TQ_PPC_OBJCOPY powerpc-linux-gnu-objcopy)

# Assembles one guest source into dir/<name>.o and dir/<name>.bin; the .bin
# path goes to out_var. Further arguments are files the source includes from
# elsewhere.
function(tq_guest_image src dir out_var)
  get_filename_component(file "${src}" NAME)
  if(NOT file MATCHES "^(.+)\\.(68000|68020|68030|68040|68060|ppc)\\.s$")
    message(FATAL_ERROR "guest source ${src} must be named <name>.<cpu>.s")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(cpu "${CMAKE_MATCH_2}")
  if(cpu STREQUAL "ppc")
    if(NOT TQ_PPC_AS)
      message(FATAL_ERROR "powerpc-linux-gnu-as is required (binutils-powerpc-linux-gnu)")
    endif()
    set(as_cmd ${TQ_PPC_AS} -mregnames -many)
    set(objcopy ${TQ_PPC_OBJCOPY})
  else()
    if(NOT TQ_M68K_AS)
      message(FATAL_ERROR "m68k-linux-gnu-as is required (binutils-m68k-linux-gnu)")
    endif()
    set(as_cmd ${TQ_M68K_AS} -mcpu=${cpu})
    # The 68040 and 68060 carry their own FPU and MMU; the assembler refuses
    # the separate coprocessor options together with them.
    if(cpu STREQUAL "68020" OR cpu STREQUAL "68030")
      list(APPEND as_cmd -m68881 -m68851)
    endif()
    set(objcopy ${TQ_M68K_OBJCOPY})
  endif()
  # Sources may .include the *.inc files beside them and the routines the
  # test ROMs share (tests/support/guest).
  get_filename_component(src_dir "${src}" DIRECTORY)
  set(shared_dir "${CMAKE_SOURCE_DIR}/tests/support/guest")
  list(APPEND as_cmd -I "${src_dir}" -I "${shared_dir}")
  file(GLOB includes CONFIGURE_DEPENDS "${src_dir}/*.inc" "${shared_dir}/*.inc")
  file(MAKE_DIRECTORY "${dir}")
  set(obj "${dir}/${name}.o")
  set(bin "${dir}/${name}.bin")
  add_custom_command(
    OUTPUT "${obj}" "${bin}"
    COMMAND ${as_cmd} -o "${obj}" "${src}"
    COMMAND ${objcopy} -O binary "${obj}" "${bin}"
    DEPENDS "${src}" ${includes} ${ARGN}
    COMMENT "Assembling guest ${file}"
    VERBATIM)
  set(${out_var} "${bin}" PARENT_SCOPE)
endfunction()

# Every guest source under tests/, assembled into ${TQ_GUEST_DIR}.
function(tq_guest_images out_var)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.s)
  set(outputs)
  foreach(src ${sources})
    tq_guest_image("${src}" "${TQ_GUEST_DIR}" bin)
    list(APPEND outputs "${bin}")
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

# Guest code the engine carries (a disk driver, a card's declaration ROM
# code): every <name>.<cpu>.s under src/ is assembled and its bytes become
# the arrays tq_guest_code_<name> and tq_guest_code_<name>_size, compiled
# into target.
function(tq_embed_guest_code target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.s)
  # Beside the tests' guest images, so tests compare with the same bytes.
  set(dir "${TQ_GUEST_DIR}")
  foreach(src ${sources})
    tq_guest_image("${src}" "${dir}" bin)
    get_filename_component(file "${src}" NAME)
    string(REGEX REPLACE "\\.[^.]+\\.s$" "" name "${file}")
    set(cpp "${dir}/${name}_code.cpp")
    add_custom_command(
      OUTPUT "${cpp}"
      COMMAND ${CMAKE_COMMAND} -DIN=${bin} -DOUT=${cpp} -DNAME=${name} -P
              ${CMAKE_SOURCE_DIR}/cmake/embed_bin.cmake
      DEPENDS "${bin}" ${CMAKE_SOURCE_DIR}/cmake/embed_bin.cmake
      COMMENT "Embedding guest code ${name}"
      VERBATIM)
    target_sources(${target} PRIVATE "${cpp}")
  endforeach()
endfunction()
