velm_bench(bench_edits_pg SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_edits_pg.cpp LIBS db_engines)
