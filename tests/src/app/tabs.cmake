velm_test(tabs_query_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabs_query_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp
          LIBS db_app)
# The real program on automation scripts; the PNGs stay in the build tree for a person to look at.
velm_test(tabs_e2e_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabs_e2e_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp
          LIBS db_app)
if(TARGET tabs_e2e_test)
  add_dependencies(tabs_e2e_test db-client)
  target_compile_definitions(tabs_e2e_test PRIVATE VELM_DB_CLIENT="$<TARGET_FILE:db-client>"
                             VELM_E2E_OUT="${CMAKE_BINARY_DIR}/e2e/tabs")
endif()
velm_test(tabs_app_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabs_app_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp
          LIBS db_app)
velm_test(tabs_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabs_data_test.cpp LIBS db_app)
