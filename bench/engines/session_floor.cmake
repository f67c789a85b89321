velm_bench(bench_session_floor SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_session_floor.cpp
           LIBS db_engines)
