velm_bench(bench_ui_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp LIBS velm_ui)
