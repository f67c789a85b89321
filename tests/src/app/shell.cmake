velm_test(shell_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_layout_test.cpp LIBS db_app)
velm_test(shell_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_status_test.cpp LIBS db_app)
velm_test(shell_dialog_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_dialog_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
velm_test(shell_window_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/shell_gui_main.cpp
          LIBS db_app)
