velm_bench(bench_crdt_trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp
  LIBS velm_crdt nlohmann_json::nlohmann_json)
if(TARGET bench_crdt_trace)
  target_compile_definitions(bench_crdt_trace PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
endif()
velm_bench(bench_crdt_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cpp
  LIBS velm_crdt)
