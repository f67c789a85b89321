velm_bench(bench_export_all SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_export_all.cpp LIBS db_engines)
