# The debugger: engine sources (debug_*.cpp, picked up by lumocon_core), the
# interactive front end of lumodbg, their tests and the trace benchmark.

# The engine reads the interpreter's current command frame, which only Tcl's
# internal headers describe (Debian's tcl8.6-dev ships them).
find_path(TCL_PRIVATE_GENERIC_DIR tclInt.h
  HINTS "${TCL_INCLUDE_DIR}/tcl-private/generic"
  PATH_SUFFIXES tcl8.6/tcl-private/generic REQUIRED)
find_path(TCL_PRIVATE_UNIX_DIR tclUnixPort.h
  HINTS "${TCL_INCLUDE_DIR}/tcl-private/unix"
  PATH_SUFFIXES tcl8.6/tcl-private/unix REQUIRED)
target_include_directories(lumocon_core SYSTEM PRIVATE
  "${TCL_PRIVATE_GENERIC_DIR}" "${TCL_PRIVATE_UNIX_DIR}")

# lumodbg debug: the interactive debugger (replaces lumodbg's weak default).
target_sources(lumodbg PRIVATE ide/lumodbg_debug.cpp ide/lumodbg_debug_view.cpp)
# Line editing and history at the prompt (libedit, BSD licence).
find_path(LUMO_EDITLINE_INCLUDE editline/readline.h REQUIRED)
find_library(LUMO_EDIT_LIBRARY edit REQUIRED)
target_include_directories(lumodbg SYSTEM PRIVATE "${LUMO_EDITLINE_INCLUDE}")
target_link_libraries(lumodbg PRIVATE "${LUMO_EDIT_LIBRARY}")

if(LUMO_TESTS)
  # The engine's pieces against a real interpreter and a real socket pair.
  lumo_add_gtest(shell-debug-units
    SOURCES tests/debug_frame_test.cpp tests/debug_engine_test.cpp
    LIBS lumocon_core
    LABELS shell)
  # The real lumocon driven by the IDE peer over TCP.
  lumo_add_gtest(shell-debug-e2e
    SOURCES tests/debug_e2e_test.cpp tests/debug_variables_test.cpp
    LIBS lumo_ide_peer Lumo::Tcl
    LABELS shell)
  target_include_directories(shell-debug-e2e PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  add_dependencies(shell-debug-e2e lumocon)
  # lumodbg debug: its parsing and views, then whole sessions, Ctrl+C included.
  lumo_add_gtest(shell-debug-lumodbg-units
    SOURCES tests/debug_view_test.cpp ide/lumodbg_debug_view.cpp
    LIBS lumo_ide_peer
    LABELS shell)
  lumo_add_tcltest(shell-debug-lumodbg FILE tests/debug_lumodbg.test LABELS shell)
endif()

# The trace benchmark (not a test): lumocon with the debug flag 0 and 1
# against a bare interpreter with an empty trace.
if(LUMO_BENCHMARKS)
  add_executable(lumo_trace_bench bench/trace_bench.cpp)
  target_link_libraries(lumo_trace_bench PRIVATE lumo_ide_peer Lumo::Tcl)
  add_dependencies(lumo_trace_bench lumocon)
  target_compile_definitions(lumo_trace_bench PRIVATE LUMO_BUILT_LUMOCON="$<TARGET_FILE:lumocon>")
  if(LUMO_TESTS)
    # A tiny run that only shows the benchmark still works; its figures mean nothing.
    add_test(NAME shell-trace-bench-smoke COMMAND lumo_trace_bench 2000 1)
    lumo_test_properties(shell-trace-bench-smoke LABELS shell)
  endif()
endif()
