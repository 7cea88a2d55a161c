# The mixer benchmark (mixer_bench.cpp), included by bench/CMakeLists.txt: bench/run finds it as
# bench_mixer in <build>/bench. Built without sanitizers only.
if(KEYRAIN_SANITIZE)
  return()
endif()
add_executable(bench_mixer ${CMAKE_CURRENT_LIST_DIR}/mixer_bench.cpp)
target_link_libraries(bench_mixer PRIVATE keyrain_waveout mixer_headers ${CMAKE_DL_LIBS})
target_compile_definitions(bench_mixer PRIVATE "KEYRAIN_RUNTIME_DIR=\"${KEYRAIN_RUNTIME_DIR}\"")
add_dependencies(bench_mixer mixer)
