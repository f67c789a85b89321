velm_test(db_payload_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_action_json_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/db_operation_json_test.cpp
  LIBS db_doc)
velm_fuzzer(fuzz_db_payloads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_db_payloads.cpp
  LIBS db_doc)
velm_test(workspace_doc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/db_action_apply_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/db_action_codec_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ssh_profile_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tls_profile_test.cpp
  LIBS db_doc)
velm_test(db_action_dispatch_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_action_dispatch_test.cpp
  LIBS db_doc)
