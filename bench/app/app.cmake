# The real program's start-up time and idle memory (it runs bench/../src/db-client).
velm_bench(bench_app_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_startup_bench.cpp)
if(TARGET bench_app_startup)
  add_dependencies(bench_app_startup db-client)
endif()
