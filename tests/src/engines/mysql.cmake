velm_test(mysql_values_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_values_test.cpp
          LIBS db_engines)
velm_test(mysql_engine_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_engine_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(mysql_worker_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_worker_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER TSAN NOMAIN)
velm_fuzzer(fuzz_mysql_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_values_fuzz.cpp
            LIBS db_engines)
velm_test(mysql_auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_auth_test.cpp LIBS db_engines)
velm_test(mysql_caching_sha2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_caching_sha2_test.cpp
          LIBS db_engines OpenSSL::SSL)
velm_test(table_page_mysql_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_page_mysql_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(csv_file_export_mysql_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_file_export_mysql_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(result_rest_mysql_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_rest_mysql_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
