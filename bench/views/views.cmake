velm_bench(bench_tabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabs_bench.cpp LIBS db_app Qt6::Widgets)
