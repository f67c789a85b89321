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
# The batch versions, and hashing on several threads (also under ThreadSanitizer).
velm_test(crdt_batch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_test.cpp
  LIBS velm_crdt TSAN)
if(TARGET crdt_batch_test)
  target_compile_definitions(crdt_batch_test PRIVATE
    VELM_CRDT_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()
