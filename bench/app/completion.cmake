# The editor's completion on a 1,000-table, 10,000-column catalogue: a keystroke with the list open
# until the frame is drawn, and rebuilding the name index.
velm_bench(bench_completion SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_bench.cpp
           LIBS db_app SQLite::SQLite3)
