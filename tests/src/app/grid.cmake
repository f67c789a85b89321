velm_test(grid_window_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_window_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp
          LIBS db_app)
