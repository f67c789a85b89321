# What the command line opens: the parsing table, and the real program on each form.
velm_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp LIBS db_app)
if(VELM_TESTS AND TARGET db-client)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME command_line_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/command_line_e2e.py
                     $<TARGET_FILE:db-client>)
    set_tests_properties(command_line_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
endif()
