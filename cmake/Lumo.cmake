# Shared build rules: where things go, how Tcl is found, and how tests run.

set(LUMO_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(LUMO_LIB_DIR "${CMAKE_BINARY_DIR}/lib")
set(LUMO_TOOLS_DIR "${CMAKE_BINARY_DIR}/tools")
set(LUMO_SANITIZER_LOG_DIR "${CMAKE_BINARY_DIR}/sanitizer-logs")
set(LUMO_TCLTEST_RUNNER "${CMAKE_CURRENT_LIST_DIR}/run_tcltest.tcl")
set(LUMO_TCLSH "${LUMO_TOOLS_DIR}/lumotclsh")

find_path(TCL_INCLUDE_DIR tcl.h PATH_SUFFIXES tcl8.6 REQUIRED)
find_library(TCL_LIBRARY NAMES tcl8.6 REQUIRED)
find_library(TCL_STUB_LIBRARY NAMES tclstub8.6 REQUIRED)
find_path(TK_INCLUDE_DIR tk.h PATH_SUFFIXES tcl8.6 tk8.6)
# Tcl's private headers (Debian's tcl8.6-dev ships them), for the one
# <subsystem>_tclint.cpp of each subsystem that reads Tcl's internals; such a
# file gets LUMO_TCL_PRIVATE_OPTIONS as its compile options.
find_path(TCL_PRIVATE_GENERIC_DIR tclInt.h
  HINTS "${TCL_INCLUDE_DIR}/tcl-private/generic"
  PATH_SUFFIXES tcl8.6/tcl-private/generic REQUIRED)
find_path(TCL_PRIVATE_UNIX_DIR tclUnixPort.h
  HINTS "${TCL_INCLUDE_DIR}/tcl-private/unix"
  PATH_SUFFIXES tcl8.6/tcl-private/unix REQUIRED)
set(LUMO_TCL_PRIVATE_OPTIONS "-isystem;${TCL_PRIVATE_GENERIC_DIR};-isystem;${TCL_PRIVATE_UNIX_DIR}")
find_library(TK_LIBRARY NAMES tk8.6)

add_library(Lumo::Tcl INTERFACE IMPORTED)
target_include_directories(Lumo::Tcl INTERFACE "${TCL_INCLUDE_DIR}")
target_link_libraries(Lumo::Tcl INTERFACE "${TCL_LIBRARY}")

# Extensions bind to the loading interpreter through the stubs table.
add_library(Lumo::TclStub INTERFACE IMPORTED)
target_include_directories(Lumo::TclStub INTERFACE "${TCL_INCLUDE_DIR}")
target_compile_definitions(Lumo::TclStub INTERFACE USE_TCL_STUBS USE_TCLOO_STUBS)
target_link_libraries(Lumo::TclStub INTERFACE "${TCL_STUB_LIBRARY}")

# The headers every subsystem shares (include/lumo: dispatch tables, the
# exception guards of Tcl entries).
add_library(Lumo::Headers INTERFACE IMPORTED)
target_include_directories(Lumo::Headers INTERFACE "${CMAKE_CURRENT_LIST_DIR}/../include")

if(TK_LIBRARY)
  add_library(Lumo::Tk INTERFACE IMPORTED)
  target_include_directories(Lumo::Tk INTERFACE "${TK_INCLUDE_DIR}")
  target_link_libraries(Lumo::Tk INTERFACE "${TK_LIBRARY}" Lumo::Tcl)
endif()

# lumo_add_program(<target> <sources>...)
# A program of the system: built into build/bin, installed into bin.
function(lumo_add_program target)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${LUMO_BIN_DIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# lumo_add_extension(<target> PACKAGE <name> VERSION <v> DIR <libdir> PREFIX <Init-prefix>
#                    SOURCES <sources>...)
# A Tcl extension: lib<target>.so with a pkgIndex.tcl beside it in build/lib/<libdir>,
# installed to <prefix>/lib/tcltk/<libdir>: Debian's tclsh searches <prefix>/lib/tcltk for
# /usr and /usr/local, and the shells add <exe>/../lib/tcltk. Symbols are hidden unless
# exported explicitly.
function(lumo_add_extension target)
  cmake_parse_arguments(X "" "PACKAGE;VERSION;DIR;PREFIX" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${X_SOURCES})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${LUMO_LIB_DIR}/${X_DIR}"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    PREFIX "lib")
  target_link_libraries(${target} PRIVATE Lumo::TclStub)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  if(LUMO_SANITIZE)
    # The sanitizer runtime comes from the host program.
    target_link_options(${target} PRIVATE -Wl,--allow-shlib-undefined -Wl,-z,undefs)
  endif()
  set(index "package ifneeded ${X_PACKAGE} ${X_VERSION} [list load [file join $dir lib${target}.so] ${X_PREFIX}]\n")
  file(WRITE "${LUMO_LIB_DIR}/${X_DIR}/pkgIndex.tcl" "${index}")
  install(TARGETS ${target} LIBRARY DESTINATION lib/tcltk/${X_DIR})
  install(FILES "${LUMO_LIB_DIR}/${X_DIR}/pkgIndex.tcl" DESTINATION lib/tcltk/${X_DIR})
endfunction()

# Environment every test gets: where the build puts things, a pinned locale,
# and the sanitizer reports sent to files that the last test inspects.
# Allocation stacks keep two frames, so the suppression of Tcl's own leaks
# matches only memory that Tcl itself allocated, never memory that our code
# allocated while called from a script.
# Sanitizer reports are read with symbols: the runtimes are pointed at
# llvm-symbolizer (from Debian's llvm package) by its full path. Without one,
# every symbolization writes a warning into the log, which fails the log check.
set(LUMO_SYMBOLIZER_OPTION "")
if(LUMO_SANITIZE)
  find_program(LUMO_LLVM_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14)
  if(NOT LUMO_LLVM_SYMBOLIZER)
    message(FATAL_ERROR "the sanitizer build needs llvm-symbolizer (Debian package llvm; scripts/setup installs it)")
  endif()
  set(LUMO_SYMBOLIZER_OPTION ":external_symbolizer_path=${LUMO_LLVM_SYMBOLIZER}")
endif()

set(LUMO_TEST_ENV
  "LUMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "LUMO_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "LUMO_BIN_DIR=${LUMO_BIN_DIR}"
  "LUMO_LIB_DIR=${LUMO_LIB_DIR}"
  "LUMO_TCLSH=${LUMO_TCLSH}"
  "TCLLIBPATH=${LUMO_LIB_DIR}"
  "LC_ALL=C.UTF-8"
  "ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2:log_path=${LUMO_SANITIZER_LOG_DIR}/asan:handle_segv=1${LUMO_SYMBOLIZER_OPTION}"
  "LSAN_OPTIONS=exitcode=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:log_path=${LUMO_SANITIZER_LOG_DIR}/ubsan${LUMO_SYMBOLIZER_OPTION}")

# lumo_add_fuzz_test(<name> TARGET <fuzzer> MAX_LEN <bytes> LABELS <labels>...
#                    CORPUS <dirs>... [ENV <var=value>...])
# A bounded libFuzzer run (60 s) over a fresh working corpus seeded from the
# given directories; crashing inputs go to <binary dir>/artifacts. Newly
# covered functions are not printed (-print_funcs=0), so the run asks the
# symbolizer for nothing unless a sanitizer reports.
function(lumo_add_fuzz_test name)
  cmake_parse_arguments(X "" "TARGET;MAX_LEN" "LABELS;CORPUS;ENV" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-work)
  file(MAKE_DIRECTORY ${work} ${CMAKE_CURRENT_BINARY_DIR}/artifacts)
  add_test(NAME ${name}
    COMMAND ${X_TARGET} -max_total_time=60 -print_funcs=0 -max_len=${X_MAX_LEN} -timeout=10
            -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/artifacts/ ${work} ${X_CORPUS})
  lumo_test_properties(${name} LABELS ${X_LABELS} TIMEOUT 240 ENV ${X_ENV})
endfunction()

# lumo_test_properties(<test> [LABELS <labels>...] [ENV <var=value>...] [TIMEOUT <s>])
function(lumo_test_properties test)
  cmake_parse_arguments(X "" "TIMEOUT" "LABELS;ENV" ${ARGN})
  if(NOT X_TIMEOUT)
    set(X_TIMEOUT 300)
  endif()
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "${LUMO_TEST_ENV};${X_ENV}"
    LABELS "${X_LABELS}"
    TIMEOUT ${X_TIMEOUT}
    FIXTURES_REQUIRED sanitizer_logs)
endfunction()

# lumo_add_gtest(<target> SOURCES <src>... [LIBS <libs>...] [LABELS ...] [ENV ...])
function(lumo_add_gtest target)
  cmake_parse_arguments(X "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${target} ${X_SOURCES})
  target_link_libraries(${target} PRIVATE ${X_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  lumo_test_properties(${target} LABELS ${X_LABELS} ENV ${X_ENV} TIMEOUT ${X_TIMEOUT})
endfunction()

# lumo_add_tcltest(<name> FILE <file.test> [DEPENDS <targets>...] [LABELS ...] [ENV ...])
# Runs one tcltest file in the test tclsh; it fails on any failed test, on an
# error while sourcing the file, and when the file ran no test at all.
function(lumo_add_tcltest name)
  cmake_parse_arguments(X "" "FILE;TIMEOUT" "DEPENDS;LABELS;ENV" ${ARGN})
  get_filename_component(file "${X_FILE}" ABSOLUTE)
  add_test(NAME ${name}
    COMMAND "${LUMO_TCLSH}" "${LUMO_TCLTEST_RUNNER}" "${file}"
            -tmpdir "${CMAKE_CURRENT_BINARY_DIR}/tcltest-tmp/${name}")
  lumo_test_properties(${name} LABELS ${X_LABELS} ENV ${X_ENV} TIMEOUT ${X_TIMEOUT})
endfunction()

# The sanitizer reports of every test go to files; a setup test clears them and
# a cleanup test fails the run when any report is left (leaks in our code
# included, while Tcl's own allocations at exit are suppressed).
function(lumo_add_sanitizer_fixture)
  add_test(NAME sanitizer-logs-clear
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${LUMO_SANITIZER_LOG_DIR}")
  add_test(NAME sanitizer-logs-check
    COMMAND ${CMAKE_COMMAND} -DDIR=${LUMO_SANITIZER_LOG_DIR}
            -P "${CMAKE_SOURCE_DIR}/cmake/check_sanitizer_logs.cmake")
  set_tests_properties(sanitizer-logs-clear PROPERTIES FIXTURES_SETUP sanitizer_logs)
  set_tests_properties(sanitizer-logs-check PROPERTIES FIXTURES_CLEANUP sanitizer_logs)
endfunction()
