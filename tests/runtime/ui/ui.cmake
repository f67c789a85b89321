velm_test(ui_scene_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
          LIBS velm_ui)
velm_test(ui_text_render_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_render_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
          LIBS velm_ui)
velm_test(ui_host_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
          LIBS velm_ui)
velm_test(ui_automation_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/automation_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
          LIBS velm_ui)
