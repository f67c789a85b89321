velm_test(catalog_pg_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_pg_diff_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/catalog_pg_30k_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/catalog_pg_counts_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/per_relation_catalog.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(catalog_mysql_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_mysql_diff_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/per_relation_catalog.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
