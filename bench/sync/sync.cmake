velm_bench(bench_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sync.cpp
           LIBS db_sync db_doc velm_ui nlohmann_json::nlohmann_json)
if(TARGET bench_sync)
  target_compile_definitions(bench_sync PRIVATE VELM_REPO="${PROJECT_SOURCE_DIR}")
  # The editing-trace reader is shared with the tests (tests/support/editing_trace.h).
  target_include_directories(bench_sync PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
# A window's keystroke through the relay, and a window closing behind a held server lock.
velm_bench(bench_sync_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sync_window.cpp
           LIBS db_sync db_doc velm_ui)
# The memory a forged row of deletion runs costs the replica that receives it.
velm_bench(bench_sync_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sync_hostile.cpp
           LIBS db_sync velm_ui)
