add_executable(bench_unpack ${CMAKE_CURRENT_LIST_DIR}/unpack_main.cpp)
target_link_libraries(bench_unpack PRIVATE setup_linux)
