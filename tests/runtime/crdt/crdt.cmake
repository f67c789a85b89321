velm_test(crdt_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/convergence_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/decoding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cpp
  LIBS velm_crdt)
velm_test(crdt_persist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_test.cpp
  LIBS velm_crdt)
velm_fuzzer(fuzz_crdt_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_crdt_decode.cpp
  LIBS velm_crdt)
