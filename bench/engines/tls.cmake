velm_bench(bench_tls SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_tls.cpp LIBS db_engines)
