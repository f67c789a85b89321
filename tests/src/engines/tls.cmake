velm_test(tls_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_engine_test.cpp
          LIBS db_engines SERVER NOMAIN)
