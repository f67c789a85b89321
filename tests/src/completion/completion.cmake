velm_test(completion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_contexts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/name_index_test.cpp
  LIBS db_completion)
# The real program: a query typed with completion, in both themes and at scale 2.
if(VELM_TESTS AND TARGET db-client)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME completion_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/completion_e2e.py
                     $<TARGET_FILE:db-client> ${CMAKE_BINARY_DIR}/artefacts/completion)
    set_tests_properties(completion_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
endif()
velm_test(completion_catalogue_test GUI NOMAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_catalogue_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp
  LIBS db_app)
# What completion inserts runs on the real servers.
velm_test(completion_pg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_engines_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/src/engines/pg_test_server.cpp
  LIBS db_app SERVER NOMAIN)
velm_test(completion_mysql_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_engines_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/src/engines/mysql_test_server.cpp
  LIBS db_app SERVER NOMAIN)
if(TARGET completion_pg_test)
  target_compile_definitions(completion_pg_test PRIVATE COMPLETION_ENGINE_PG)
  target_include_directories(completion_pg_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/src/engines)
  target_include_directories(completion_mysql_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/src/engines)
endif()
velm_fuzzer(fuzz_completion SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_completion.cpp
            LIBS db_completion RUNS 50000)
