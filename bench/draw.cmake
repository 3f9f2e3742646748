# Timings of the drawing code at the window's sizes: build/bench/draw_bench.
if(TARGET ui_draw)
  add_executable(draw_bench ${CMAKE_CURRENT_LIST_DIR}/draw_bench.cpp)
  target_link_libraries(draw_bench PRIVATE ui_draw)
endif()
