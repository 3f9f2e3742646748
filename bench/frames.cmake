# CPU time per window frame, steady and during the intro, at scale 1 and 2: build/bench/frames_bench
# (bench/frames runs it). The interface links the jobs, which read the built-in settings.
if(TARGET ui_app AND TARGET setup_online AND TARGET kestrano_settings)
  add_executable(frames_bench ${CMAKE_CURRENT_LIST_DIR}/frames_bench.cpp)
  # The settings follow the jobs on the link line: the jobs refer to them.
  target_link_libraries(frames_bench PRIVATE ui_app setup_online kestrano_settings)
endif()
