# The application core: launch modes, dispatcher, operation interface, connection modes,
# action catalogue. Each runs the real sample workspace (SQLite in memory) on its worker; the
# launch and operation tests cross threads (wake handle, cancellation) and also run under TSan.
foreach(t launch operations)
  velm_test(core_${t}_test GUI NOMAIN TSAN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_${t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/core_gui_main.cpp
    LIBS db_app)
endforeach()
foreach(t dispatch catalog)
  velm_test(core_${t}_test GUI NOMAIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_${t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/core_gui_main.cpp
    LIBS db_app)
endforeach()
velm_test(core_modes_test GUI NOMAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_modes_test.cpp
  LIBS db_app)
velm_test(connection_local_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_local_settings_test.cpp
  LIBS db_app)
