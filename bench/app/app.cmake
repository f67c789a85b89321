# The real program's start-up time and idle memory (it runs bench/../src/db-client).
velm_bench(bench_app_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_startup_bench.cpp)
if(TARGET bench_app_startup)
  add_dependencies(bench_app_startup db-client)
endif()
# Side by side with the peer browser under Xvfb (run-peer.sh); needs Xlib to see windows mapped.
pkg_check_modules(VELM_X11 QUIET IMPORTED_TARGET x11)
if(VELM_X11_FOUND)
  velm_bench(bench_app_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_peer_bench.cpp
             LIBS db_engines PkgConfig::VELM_X11)
  if(TARGET bench_app_peer)
    add_dependencies(bench_app_peer db-client)
  endif()
endif()
# The window against a 30,000-table database (SQLite, and PostgreSQL when a server is given).
velm_bench(bench_catalog_30k SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_30k_bench.cpp
           LIBS db_app SQLite::SQLite3)
if(TARGET bench_catalog_30k)
  target_include_directories(bench_catalog_30k PRIVATE ${PROJECT_SOURCE_DIR}/bench/engines)
endif()
