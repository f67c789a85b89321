# End-to-end: the real db-client binary driven by automation scripts under the offscreen platform
# (see run_script.sh), and the installed desktop entry.
if(VELM_TESTS AND TARGET db-client)
  file(GLOB _e2e_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cases/*.script)
  foreach(_script ${_e2e_scripts})
    get_filename_component(_case ${_script} NAME_WE)
    add_test(NAME e2e_${_case}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_script.sh $<TARGET_FILE:db-client>
                     ${CMAKE_CURRENT_LIST_DIR}/cases ${_case})
    set(_env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
             "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    # The document-mode case writes its workspace with the core tests' second-process helper.
    list(APPEND _env "E2E_WRITER=$<TARGET_FILE:core_modes_test>")
    set_tests_properties(e2e_${_case} PROPERTIES ENVIRONMENT "${_env}" LABELS "gui;e2e"
                                                 TIMEOUT 120)
  endforeach()
  add_test(NAME e2e_desktop_install
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR} app.velm.db-client)
  set_tests_properties(e2e_desktop_install PROPERTIES LABELS e2e TIMEOUT 120)
endif()
