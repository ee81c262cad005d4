# lumodap's tests: node's test runner drives lumodap with the editors' own
# DAP client library (installed by scripts/setup with npm ci).
find_program(LUMO_NODE NAMES node nodejs)
if(NOT LUMO_NODE)
  message(WARNING "node not found: the lumodap tests are not registered (run scripts/setup)")
  return()
endif()
# One CTest shell-<topic> per file tests/<topic>.test.js (underscores become
# hyphens); support.js and fixtures/ are their helpers.
set(LUMO_DAP_TESTS dap_clients dap_debug dap_editors dap_errors dap_lumowin dap_protocol dap_run dap_server dap_waits)
foreach(test_topic ${LUMO_DAP_TESTS})
  set(test_file "${CMAKE_CURRENT_SOURCE_DIR}/tests/${test_topic}.test.js")
  string(REPLACE "_" "-" test_name "${test_topic}")
  # Skipped (status 77), not failed, when setup could not install the client
  # library from npm.
  add_test(NAME shell-${test_name}
           COMMAND sh -c "if [ ! -d node_modules/@vscode/debugadapter-testsupport ]; then echo 'the DAP client library is not installed (scripts/setup runs npm ci): skipped'; exit 77; fi; exec \"$0\" --test \"$1\"" "${LUMO_NODE}" "${test_file}"
           WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  lumo_test_properties(shell-${test_name} LABELS shell dap
    ENV "LUMODAP=$<TARGET_FILE:lumodap>" "LUMOCON=$<TARGET_FILE:lumocon>" TIMEOUT 600)
  set_tests_properties(shell-${test_name} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
