# Timings of text shaping and filling at the window's sizes: build/bench/text_bench.
if(TARGET ui_text)
  add_executable(text_bench ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp)
  target_link_libraries(text_bench PRIVATE ui_text)
endif()
