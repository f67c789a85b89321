velm_bench(bench_pg SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pg.cpp LIBS db_engines)
