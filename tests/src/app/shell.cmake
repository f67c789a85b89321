velm_test(shell_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_layout_test.cpp LIBS db_app)
velm_test(shell_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_status_test.cpp LIBS db_app)
velm_test(shell_dialog_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dialog_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
velm_test(shell_dialog_ssh_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dialog_ssh_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
velm_test(shell_dialog_tls_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dialog_tls_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
velm_test(shell_window_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
# Every preset screen on the real binary, light and dark; the captures stay in the build tree.
if(VELM_TESTS AND TARGET db-client)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME shell_presets_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_presets_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/artefacts/screens)
    set_tests_properties(shell_presets_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 600
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
    # The TLS section and the certificate question against the test run's TLS MariaDB.
    add_test(NAME tls_screens_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tls_screens_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/artefacts/tls)
    # The TLS servers' certificate is swapped by tls_engine_test: never at the same time.
    set_tests_properties(tls_screens_e2e PROPERTIES LABELS "gui;e2e;server" TIMEOUT 600
                         SKIP_RETURN_CODE 77 RESOURCE_LOCK velm_tls_servers
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
endif()
