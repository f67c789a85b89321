# The grid's cursor and copy in the real window under the offscreen platform.
velm_bench(bench_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_bench.cpp LIBS db_app)
