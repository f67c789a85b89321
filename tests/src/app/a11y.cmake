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
  endif()
endif()
velm_test(a11y_semantic_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/a11y_semantic_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/core_gui_main.cpp
          LIBS db_app)
