# Time from exec to the first frame of an X program, and its CPU while idle: build/bench/startup_bench
# (bench/startup runs it on kestrano-setup and on xmessage).
if(TARGET kestrano-setup)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(STARTUP_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_main.cpp)
  target_link_libraries(startup_bench PRIVATE PkgConfig::STARTUP_BENCH_X11)
endif()
