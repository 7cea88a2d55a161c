# The mixer's benchmarks, included by bench/CMakeLists.txt: bench/run finds them as bench_mixer,
# bench_mixer_span and bench_mixer_unload in <build>/bench. Built without sanitizers only.
if(KEYRAIN_SANITIZE)
  return()
endif()
add_executable(bench_mixer ${CMAKE_CURRENT_LIST_DIR}/mixer_bench.cpp)
target_link_libraries(bench_mixer PRIVATE keyrain_waveout mixer_headers ${CMAKE_DL_LIBS})
add_executable(bench_mixer_span ${CMAKE_CURRENT_LIST_DIR}/mixer_span.cpp)
target_link_libraries(bench_mixer_span PRIVATE keyrain_waveout mixer_headers ${CMAKE_DL_LIBS})
# A host of its own: it does not link the wave output, which comes and goes with the mixer.
add_executable(bench_mixer_unload ${CMAKE_CURRENT_LIST_DIR}/mixer_unload.cpp)
target_link_libraries(bench_mixer_unload PRIVATE mixer_headers ${CMAKE_DL_LIBS})
foreach(b bench_mixer bench_mixer_span bench_mixer_unload)
  target_compile_definitions(${b} PRIVATE "KEYRAIN_RUNTIME_DIR=\"${KEYRAIN_RUNTIME_DIR}\"")
  add_dependencies(${b} mixer)
endforeach()
