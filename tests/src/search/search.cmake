velm_test(search_publishing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publishing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/search_provider_test.cpp
  LIBS db_search db_app)
velm_test(search_snapshot_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot_threads_test.cpp
          LIBS db_search TSAN)
