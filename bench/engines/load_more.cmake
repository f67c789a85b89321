velm_bench(bench_load_more SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_load_more.cpp LIBS db_engines)
