# The window's accessibility tree and semantic requests.
if(VELM_TESTS AND TARGET db-client)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    # Every preset screen's tree on the real binary, node by node.
    add_test(NAME a11y_presets_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/a11y_presets_e2e.py
                     $<TARGET_FILE:db-client>)
    set_tests_properties(a11y_presets_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 600
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
    # The destructive confirmation from the keyboard; its PNGs stay in the build tree.
    add_test(NAME confirm_keys_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/confirm_keys_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/e2e/confirm)
    set_tests_properties(confirm_keys_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
    # The SSH key file's Choose… button; its PNGs stay in the build tree.
    add_test(NAME ssh_key_choose_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ssh_key_choose_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/e2e/ssh_key)
    set_tests_properties(ssh_key_choose_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
endif()
velm_test(a11y_semantic_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/a11y_semantic_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/core_gui_main.cpp
          LIBS db_app)
# Under Xvfb with its own session and accessibility buses; skipped (77) without them.
velm_test(a11y_atspi_test NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/a11y_atspi_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../../support/atspi_session.cpp)
if(TARGET a11y_atspi_test)
  target_include_directories(a11y_atspi_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../support)
endif()
if(TARGET a11y_atspi_test AND TARGET db-client)
  add_dependencies(a11y_atspi_test db-client)
  target_compile_definitions(a11y_atspi_test PRIVATE
                             VELM_DB_CLIENT="$<TARGET_FILE:db-client>"
                             VELM_ATSPI_CLIENT="${CMAKE_CURRENT_LIST_DIR}/a11y_atspi_client.py")
  set_tests_properties(a11y_atspi_test PROPERTIES SKIP_RETURN_CODE 77 LABELS "atspi;gui")
endif()
# The controls used through AT-SPI: grids, the confirmation, the schema tree, the palette.
velm_test(a11y_controls_atspi_test NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/a11y_controls_atspi_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../../support/atspi_session.cpp)
if(TARGET a11y_controls_atspi_test)
  target_include_directories(a11y_controls_atspi_test PRIVATE
                             ${CMAKE_CURRENT_LIST_DIR}/../../support)
endif()
if(TARGET a11y_controls_atspi_test AND TARGET db-client)
  add_dependencies(a11y_controls_atspi_test db-client)
  target_compile_definitions(a11y_controls_atspi_test PRIVATE
                             VELM_DB_CLIENT="$<TARGET_FILE:db-client>"
                             VELM_ATSPI_CLIENT="${CMAKE_CURRENT_LIST_DIR}/a11y_controls_client.py")
  set_tests_properties(a11y_controls_atspi_test PROPERTIES SKIP_RETURN_CODE 77
                       LABELS "atspi;gui" TIMEOUT 300)
endif()
