velm_test(ui_persist_hook_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_hook_test.cpp LIBS velm_ui)
