# The code editor's completion popup: key sequences with the resulting text, the popup's list for
# assistive technology, its drawing in both themes.
velm_test(ui_completion_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_test_main.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/completion_popup_test.cpp
          LIBS velm_ui)
