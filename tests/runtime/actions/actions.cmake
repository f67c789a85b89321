velm_test(actions_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_test.cpp LIBS velm_actions)
