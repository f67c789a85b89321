velm_bench(bench_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_session.cpp LIBS db_engines SQLite::SQLite3)
