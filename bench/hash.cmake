add_executable(bench_hash ${CMAKE_CURRENT_LIST_DIR}/hash_main.cpp)
target_link_libraries(bench_hash PRIVATE update)
