velm_test(edits_sqlite_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/edits_sqlite_test.cpp
          LIBS db_engines TSAN)
velm_test(edits_pg_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/edits_pg_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/pg_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
velm_test(edits_mysql_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/edits_mysql_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/mysql_test_server.cpp
          LIBS db_engines SERVER NOMAIN)
