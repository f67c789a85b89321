velm_bench(bench_mysql SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_mysql.cpp LIBS db_engines)
