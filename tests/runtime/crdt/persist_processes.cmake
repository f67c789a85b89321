velm_test(crdt_persist_processes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_processes_test.cpp
  LIBS velm_crdt)
