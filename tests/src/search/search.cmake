velm_test(search_publishing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publishing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/search_provider_test.cpp
  LIBS db_search db_app)
# The sample window's own publication at each document synchronisation.
velm_test(search_publish_window_test GUI NOMAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publish_window_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/src/app/core_gui_main.cpp
  LIBS db_app)
velm_test(search_snapshot_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot_threads_test.cpp
          LIBS db_search TSAN)
# The real program: a table found through the search and browsed, a history entry re-run, the
# result exported through the save dialog's answers.
if(VELM_TESTS AND TARGET db-client)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME search_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/search_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/artefacts/search)
    set_tests_properties(search_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
endif()
# Publishing a 30,000-table catalogue on the publisher's thread.
velm_test(search_publisher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/publisher_test.cpp
          LIBS db_search db_app TSAN)
