# Frame times of the real window (the sample workspace) under the offscreen platform.
velm_bench(bench_app_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp LIBS db_app)
