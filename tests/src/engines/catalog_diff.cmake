velm_test(catalog_pg_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_pg_diff_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/catalog_pg_counts_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/per_relation_catalog.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
