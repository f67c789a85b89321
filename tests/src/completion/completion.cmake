velm_test(completion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/completion_contexts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/name_index_test.cpp
  LIBS db_completion)
