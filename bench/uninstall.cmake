if(TARGET setup_online AND TARGET kestrano_settings)
  add_executable(uninstall_bench ${CMAKE_CURRENT_LIST_DIR}/uninstall_bench.cpp)
  target_link_libraries(uninstall_bench PRIVATE setup_online kestrano_settings)
endif()
