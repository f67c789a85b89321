velm_test(sync_relay_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_relay_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/tcp_proxy.cpp
          LIBS db_sync db_doc velm_ui SERVER TSAN NOMAIN)
if(TARGET sync_relay_test)
  target_compile_definitions(sync_relay_test PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
  target_link_libraries(sync_relay_test PRIVATE nlohmann_json::nlohmann_json)
endif()
