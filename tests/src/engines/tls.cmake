velm_test(tls_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_engine_test.cpp
          LIBS db_engines SERVER NOMAIN)
# It swaps the TLS servers' certificates: nothing else that connects to them may run meanwhile.
if(TEST tls_engine_test)
  set_tests_properties(tls_engine_test PROPERTIES RESOURCE_LOCK velm_tls_servers)
endif()
