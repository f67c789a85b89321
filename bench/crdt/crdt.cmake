velm_bench(bench_crdt_trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp
  LIBS velm_crdt nlohmann_json::nlohmann_json)
if(TARGET bench_crdt_trace)
  target_compile_definitions(bench_crdt_trace PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
  # The editing-trace reader is shared with the tests (tests/support/editing_trace.h).
  target_include_directories(bench_crdt_trace PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
velm_bench(bench_crdt_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cpp
  LIBS velm_crdt nlohmann_json::nlohmann_json)
if(TARGET bench_crdt_sync)
  target_compile_definitions(bench_crdt_sync PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
endif()
