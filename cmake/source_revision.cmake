# Writes OUT (a header with kSourceRevision) from `git rev-parse HEAD` in SRC;
# 40 zeros outside a checkout. Run at every build; the file is rewritten only
# when the revision changed, so an unchanged build recompiles nothing.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
string(LENGTH "${rev}" rev_len)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$" OR NOT rev_len EQUAL 40)
  set(rev "0000000000000000000000000000000000000000")
  message(STATUS "source revision: not a git checkout, /api/version shows commitNo ${rev}")
endif()
set(text "// Generated at build time by cmake/source_revision.cmake.\n#pragma once\nnamespace agent::http {\ninline constexpr const char* kSourceRevision = \"${rev}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
