velm_bench(bench_table_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_table_page.cpp LIBS db_engines)
