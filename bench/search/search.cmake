velm_bench(bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp LIBS velm_search)
