# Writes the program's version and the commit it is built from into the
# header OUT (a checkout with changes that are not committed reads
# "<commit>-dirty"; a tree without git "unknown"). The header is rewritten
# only when its text changes, so an unchanged tree rebuilds nothing.
# Arguments: SOURCE (the source folder), VERSION, OUT.
set(commit "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(
    COMMAND ${GIT_PROGRAM} -C ${SOURCE} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(NOT failed AND head)
    set(commit "${head}")
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${SOURCE} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes
      ERROR_QUIET)
    if(changes)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
set(text "#define TQ_VERSION \"${VERSION}\"\n#define TQ_COMMIT \"${commit}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
