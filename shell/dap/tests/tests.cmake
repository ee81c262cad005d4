# lumodap's tests: node's test runner drives lumodap with the editors' own
# DAP client library (installed by scripts/setup with npm ci).
find_program(LUMO_NODE NAMES node nodejs)
if(NOT LUMO_NODE)
  message(WARNING "node not found: the lumodap tests are not registered (run scripts/setup)")
  return()
endif()
file(GLOB LUMO_DAP_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.test.js")
foreach(test_file ${LUMO_DAP_TESTS})
  get_filename_component(test_name "${test_file}" NAME_WE)
  string(REPLACE "_" "-" test_name "${test_name}")
  # Skipped (status 77), not failed, when setup could not install the client
  # library from npm.
  add_test(NAME shell-${test_name}
           COMMAND sh -c "if [ ! -d node_modules/@vscode/debugadapter-testsupport ]; then echo 'the DAP client library is not installed (scripts/setup runs npm ci): skipped'; exit 77; fi; exec \"$0\" --test \"$1\"" "${LUMO_NODE}" "${test_file}"
           WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  lumo_test_properties(shell-${test_name} LABELS shell dap
    ENV "LUMODAP=$<TARGET_FILE:lumodap>" "LUMOCON=$<TARGET_FILE:lumocon>" TIMEOUT 600)
  set_tests_properties(shell-${test_name} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
