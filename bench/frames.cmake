# CPU time per window frame, steady and during the intro, at scale 1 and 2: build/bench/frames_bench.
if(TARGET ui_app)
  add_executable(frames_bench ${CMAKE_CURRENT_LIST_DIR}/frames_bench.cpp)
  target_link_libraries(frames_bench PRIVATE ui_app)
endif()
