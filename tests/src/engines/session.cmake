velm_test(classify_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/classify_test.cpp LIBS db_engines)
velm_test(history_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp LIBS db_engines)
velm_test(session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp LIBS db_engines TSAN)
velm_test(sample_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_test.cpp LIBS db_engines TSAN)
velm_fuzzer(fuzz_classify SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_classify.cpp LIBS db_engines)
velm_test(session_catalog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_catalog_test.cpp
          LIBS db_engines TSAN)
