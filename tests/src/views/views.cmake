# The grids, the tree and the structure view measure text, so they run under a Qt application.
set(_views_gui_main ${PROJECT_SOURCE_DIR}/tests/runtime/ui/gui_test_main.cpp)
velm_test(views_grid_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_test.cpp ${_views_gui_main}
          LIBS db_views)
velm_test(views_schema_tree_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema_tree_test.cpp ${_views_gui_main}
          LIBS db_views)
velm_test(views_structure_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/structure_view_test.cpp ${_views_gui_main}
          LIBS db_views)
velm_test(views_data_pager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_pager_test.cpp
          LIBS db_views)
