if(TARGET setup_linux)
  add_executable(commands_bench ${CMAKE_CURRENT_LIST_DIR}/commands_bench.cpp)
  target_link_libraries(commands_bench PRIVATE setup_linux)
endif()
