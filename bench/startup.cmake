# Time from exec to the first frame of an X program, and its CPU while idle: build/bench/startup_bench
# (bench/startup runs it on kestrano-setup, on xmessage and on bare_sdl_window, the least an SDL
# program does to show a window).
if(TARGET kestrano-setup)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(STARTUP_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(STARTUP_BENCH_SDL2 REQUIRED IMPORTED_TARGET sdl2)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_main.cpp)
  target_link_libraries(startup_bench PRIVATE PkgConfig::STARTUP_BENCH_X11)
  add_executable(bare_sdl_window ${CMAKE_CURRENT_LIST_DIR}/bare_sdl_window.cpp)
  target_link_libraries(bare_sdl_window PRIVATE PkgConfig::STARTUP_BENCH_SDL2)
endif()
