velm_bench(bench_crdt_persist
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_bench.cpp
  LIBS velm_crdt)
