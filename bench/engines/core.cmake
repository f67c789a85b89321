velm_bench(bench_engines_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_engines_core.cpp
           LIBS db_engines)
