velm_test(pg_decoders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_decoders_test.cpp LIBS db_engines)
velm_test(pg_engine_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_engine_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(pg_worker_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_worker_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER TSAN NOMAIN)
velm_fuzzer(fuzz_pg_decoders SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_decoders_fuzz.cpp
            LIBS db_engines)
velm_test(table_page_pg_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_page_pg_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(csv_file_export_pg_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_file_export_pg_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER TSAN NOMAIN)
