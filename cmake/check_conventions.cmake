# Fails when a directory that follows the house rules (CONTRIBUTING.md)
# breaks one a script can see:
#   - its build files glob, test for files or include optionally;
#   - a file other than its one <name>_tclint.cpp includes Tcl's private
#     headers;
#   - a file other than its <name>_tclint.h/.cpp reads Tcl's numeric forms
#     (internalRep.longValue, doubleValue, wideValue) in place;
#   - a C++ test source in tests/ is neither <topic>_test.cpp nor a helper
#     listed in HELPERS;
#   - a C++ command procedure (ClientData, interp, objc, objv) or a package or
#     application init, defined outside tests/, is not declared noexcept
#     (a guarded body that such an entry calls is named <name>Body);
#   - a source uses the C library's assert instead of LUMO_ASSERT
#     (include/lumo/check.h), whose on and off are the build's choice.
# ROOT: the source tree; DIRS: comma-separated directories to check.
string(REPLACE "," ";" dirs "${DIRS}")
string(REPLACE "," ";" helpers "${HELPERS}")
set(problems "")
foreach(dir ${dirs})
  file(GLOB_RECURSE build_files "${ROOT}/${dir}/CMakeLists.txt" "${ROOT}/${dir}/*.cmake")
  foreach(f ${build_files})
    file(STRINGS "${f}" lines REGEX "^[^#]*(file\\(GLOB|if\\(EXISTS|OPTIONAL\\))")
    foreach(line ${lines})
      string(APPEND problems "${f}: ${line}\n")
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.c")
  foreach(f ${sources})
    file(STRINGS "${f}" lines REGEX "#[ \t]*include[ \t]*[<\"](tclInt|tclIntDecls|tclPort)\\.h")
    get_filename_component(name "${f}" NAME)
    if(lines AND NOT name MATCHES "_tclint\\.cpp$")
      string(APPEND problems "${f}: Tcl's private headers outside the subsystem's *_tclint.cpp\n")
    endif()
    file(STRINGS "${f}" lines REGEX "internalRep\\.(longValue|doubleValue|wideValue)")
    if(lines AND NOT name MATCHES "_tclint\\.(h|cpp)$")
      string(APPEND problems "${f}: Tcl's numeric forms read outside the subsystem's *_tclint.*\n")
    endif()
    file(STRINGS "${f}" lines REGEX
      "(^|[^A-Za-z0-9_])assert[ \t]*\\(|#[ \t]*include[ \t]*<(cassert|assert\\.h)>")
    if(lines)
      string(APPEND problems "${f}: the C library's assert; state invariants with LUMO_ASSERT\n")
    endif()
  endforeach()
  file(GLOB_RECURSE cxx_sources "${ROOT}/${dir}/*.cpp")
  foreach(f ${cxx_sources})
    if(f MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX
      "^[A-Za-z_][^;(]*\\((ClientData|void ?\\*)[^,;]*, *Tcl_Interp ?\\*[A-Za-z_]*, *int [A-Za-z_]*, *Tcl_Obj ?\\*const ?[A-Za-z_]*\\[\\]\\) *$")
    foreach(line ${lines})
      if(NOT line MATCHES "Body\\(")
        string(APPEND problems "${f}: a Tcl command procedure without noexcept: ${line}\n")
      endif()
    endforeach()
    file(STRINGS "${f}" lines REGEX
      "^[A-Za-z_].*(_Init|_SafeInit|_Unload|app_init|AppInit)\\(Tcl_Interp ?\\*[A-Za-z_]*\\) *$")
    foreach(line ${lines})
      string(APPEND problems "${f}: an init procedure without noexcept: ${line}\n")
    endforeach()
  endforeach()
  file(GLOB test_sources "${ROOT}/${dir}/tests/*.cpp")
  foreach(f ${test_sources})
    get_filename_component(name "${f}" NAME)
    list(FIND helpers "${dir}/tests/${name}" helper)
    if(NOT name MATCHES "_test\\.cpp$" AND helper EQUAL -1)
      string(APPEND problems "${f}: a test source is named <topic>_test.cpp\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "house rules broken:\n${problems}")
endif()
message("house rules kept in: ${DIRS}")
