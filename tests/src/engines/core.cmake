velm_test(result_set_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_set_test.cpp LIBS db_engines)
velm_test(catalog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_test.cpp LIBS db_engines)
velm_test(uuid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cpp LIBS db_engines)
velm_test(engine_sqlite_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_sqlite_test.cpp
          LIBS db_engines TSAN)
velm_test(channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp LIBS db_engines TSAN)
velm_test(worker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_test.cpp LIBS db_engines TSAN)
velm_fuzzer(fuzz_cell_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cell_text.cpp LIBS db_engines
            RUNS 20000)
velm_test(table_page_sqlite_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_page_sqlite_test.cpp
          LIBS db_engines)
velm_test(csv_file_export_sqlite_test
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_file_export_sqlite_test.cpp LIBS db_engines TSAN)
