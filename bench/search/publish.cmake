velm_bench(bench_publish SOURCES ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cpp
           LIBS db_app SQLite::SQLite3 Qt6::Gui)
