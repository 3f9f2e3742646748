if(TARGET update_remote)
  add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download_main.cpp)
  target_link_libraries(bench_download PRIVATE update_remote)
endif()
