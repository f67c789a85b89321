velm_test(views_grid_select_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_cursor_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/grid_copy_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/staged_edits_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/value_viewer_test.cpp
          LIBS db_views)
