velm_test(ssh_tunnel_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_tunnel_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ssh_test_server.cpp
          LIBS db_engines SERVER TSAN NOMAIN)
