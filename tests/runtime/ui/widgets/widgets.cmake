velm_test(ui_widgets_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_test_main.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/code_editor_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/text_model_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/sql_highlighter_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/text_input_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/context_menu_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/small_widgets_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/crdt_binding_test.cpp
          LIBS velm_ui)
