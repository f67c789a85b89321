# The per-relation catalogue loader lives with the tests, which use it as their reference.
velm_bench(bench_catalog
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_catalog.cpp
                   ${PROJECT_SOURCE_DIR}/tests/src/engines/per_relation_catalog.cpp
           LIBS db_engines)
if(TARGET bench_catalog)
  target_include_directories(bench_catalog PRIVATE ${PROJECT_SOURCE_DIR}/tests/src/engines)
endif()
