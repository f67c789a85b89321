velm_test(action_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/action_host_test.cpp LIBS velm_ui)
velm_test(portal_scripted_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_scripted_test.cpp
          LIBS velm_ui TSAN)
velm_test(portal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_test.cpp LIBS velm_ui GUI NOMAIN)
velm_test(palette_test GUI NOMAIN
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_test.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/../gui_test_main.cpp
          LIBS velm_ui)
