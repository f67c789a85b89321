velm_test(search_catalog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_catalog_test.cpp
          LIBS velm_search)
velm_test(search_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_concurrency_test.cpp
          LIBS velm_search TSAN)
velm_fuzzer(fuzz_search_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_search_text.cpp
            LIBS velm_search)
