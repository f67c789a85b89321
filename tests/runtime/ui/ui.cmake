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
# Under Xvfb with its own session and accessibility buses; skipped (77) without them.
velm_test(ui_atspi_test NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/atspi_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../../support/atspi_session.cpp
          LIBS velm_ui)
if(TARGET ui_atspi_test)
  target_include_directories(ui_atspi_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../support)
  target_compile_definitions(ui_atspi_test
                             PRIVATE VELM_ATSPI_CLIENT="${CMAKE_CURRENT_LIST_DIR}/atspi_client.py")
  set_tests_properties(ui_atspi_test PROPERTIES SKIP_RETURN_CODE 77 LABELS atspi)
endif()
velm_test(ui_launch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp LIBS velm_ui)
# The same scripts on a window with two physical pixels per logical pixel: events carry
# physical positions and the scale, captures have the physical size.
if(TARGET ui_automation_test)
  add_test(NAME ui_automation_test_scaled COMMAND ui_automation_test)
  set_tests_properties(ui_automation_test_scaled PROPERTIES LABELS gui
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")
endif()
