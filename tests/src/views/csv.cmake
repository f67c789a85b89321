velm_test(csv_export_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_export_test.cpp LIBS db_views)
