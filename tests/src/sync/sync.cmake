velm_test(sync_relay_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_relay_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/sync_relay_faults_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/tcp_proxy.cpp
          LIBS db_sync db_doc velm_ui SERVER TSAN NOMAIN)
if(TARGET sync_relay_test)
  target_compile_definitions(sync_relay_test PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
  target_link_libraries(sync_relay_test PRIVATE nlohmann_json::nlohmann_json)
  target_include_directories(sync_relay_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
# Two windows of the real program, each with its own folder, sharing through the server.
if(VELM_TESTS AND TARGET db-client)
  add_test(NAME sync_two_machines_e2e
           COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/run_script.sh $<TARGET_FILE:db-client>
                   ${CMAKE_CURRENT_LIST_DIR}/cases two_machines)
  set_tests_properties(sync_two_machines_e2e PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    LABELS "gui;e2e;server" SKIP_RETURN_CODE 77 TIMEOUT 180)
  add_test(NAME sync_tls_profile_e2e
           COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/run_script.sh $<TARGET_FILE:db-client>
                   ${CMAKE_CURRENT_LIST_DIR}/cases two_machines_tls)
  set_tests_properties(sync_tls_profile_e2e PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    LABELS "gui;e2e;server" SKIP_RETURN_CODE 77 TIMEOUT 180)
  add_test(NAME sync_ssh_profile_e2e
           COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/run_script.sh $<TARGET_FILE:db-client>
                   ${CMAKE_CURRENT_LIST_DIR}/cases two_machines_ssh)
  set_tests_properties(sync_ssh_profile_e2e PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    LABELS "gui;e2e;server" SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
# Typing alone reaches the folder and the other window, even when the typist is killed at once.
if(VELM_TESTS AND TARGET db-client)
  add_test(NAME sync_typing_survives_kill
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/typing_survives_kill.sh $<TARGET_FILE:db-client>)
  set_tests_properties(sync_typing_survives_kill PROPERTIES
    ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    LABELS "gui;e2e;server" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
