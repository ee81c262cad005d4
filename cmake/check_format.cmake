# Fails when a C or C++ source of the tree is not in the house style
# (.clang-format at the top, include guards, nullptr). Every clang-format release formats a little
# differently, so the check runs the one Debian 12 ships (clang-format-14).
# ROOT: the source tree; DIRS: comma-separated directories to check;
# CLANG_FORMAT: the program.
# Fix a finding with: clang-format-14 -i <file>
string(REPLACE "," ";" dirs "${DIRS}")
set(sources "")
foreach(dir ${dirs})
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.c" "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h")
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  list(APPEND sources ${found})
endforeach()
set(problems "")
foreach(f ${sources})
  execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror "${f}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND problems "${f}: run clang-format-14 -i on it\n")
  endif()
  # What the formatter leaves alone: include guards, not #pragma once;
  # nullptr, not NULL, in C++.
  file(STRINGS "${f}" pragma REGEX "^#[ \t]*pragma[ \t]+once")
  if(pragma)
    string(APPEND problems "${f}: an include guard instead of #pragma once\n")
  endif()
  if(NOT f MATCHES "\\.c$")
    file(STRINGS "${f}" null REGEX "(^|[^A-Za-z0-9_])NULL([^A-Za-z0-9_]|$)")
    if(null)
      string(APPEND problems "${f}: nullptr instead of NULL\n")
    endif()
  endif()
endforeach()
list(LENGTH sources count)
if(problems)
  message(FATAL_ERROR "not in the house style:\n${problems}")
endif()
message("${count} sources in the house style")
