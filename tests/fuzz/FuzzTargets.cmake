# The fuzz targets: one libFuzzer executable per reader, and a driver of FMI
# call sequences on the model's unit. Included from tests/CMakeLists.txt when
# CRV_FUZZ is on; the whole build is then compiled with the fuzzer's coverage
# and with ASan and UBSan (see the top CMakeLists.txt), and only the targets
# themselves link the fuzzer's main. scripts/fuzz.sh builds and runs them.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CRV_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()

# The pieces of the test kit the targets use (no GoogleTest in them).
add_library(crv_fuzzkit STATIC
  fuzz/fuzz_kit.cpp
  kit/catch_helper.cpp
  kit/test_model.cpp)
target_include_directories(crv_fuzzkit PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(crv_fuzzkit PRIVATE ${CRV_OWN_COMPILE_OPTIONS})
target_link_libraries(crv_fuzzkit PUBLIC pomvik2_model ${CMAKE_DL_LIBS})

set(CRV_FUZZ_TARGETS)
# crv_add_fuzz_target(name source): the fuzz target <name> from one source.
function(crv_add_fuzz_target name source)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${CRV_OWN_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE crv_fuzzkit)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(CRV_FUZZ_TARGETS ${CRV_FUZZ_TARGETS} ${name} PARENT_SCOPE)
endfunction()

crv_add_fuzz_target(fuzz_setup_reader fuzz/setup_reader_fuzz.cpp)
crv_add_fuzz_target(fuzz_info_reader fuzz/info_reader_fuzz.cpp)
crv_add_fuzz_target(fuzz_overrides fuzz/overrides_fuzz.cpp)
crv_add_fuzz_target(fuzz_flags fuzz/flags_fuzz.cpp)
crv_add_fuzz_target(fuzz_external_input fuzz/external_input_fuzz.cpp)
crv_add_fuzz_target(fuzz_matlab4_reader fuzz/matlab4_reader_fuzz.cpp)
crv_add_fuzz_target(fuzz_fmu_calls fuzz/fmu_calls_fuzz.cpp)
target_compile_definitions(fuzz_fmu_calls PRIVATE CRV_FUZZ_FMU_LIBRARY="$<TARGET_FILE:Pomvik2_PomvikFlat>")
add_dependencies(fuzz_fmu_calls Pomvik2_PomvikFlat)

# The writer of the MATLAB target's seed files (a plain program).
add_executable(fuzz_mat4_seeds fuzz/mat4_seeds.cpp kit/mat4_writer.cpp)
target_include_directories(fuzz_mat4_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(fuzz_mat4_seeds PRIVATE ${CRV_OWN_COMPILE_OPTIONS})

add_custom_target(fuzz_targets DEPENDS ${CRV_FUZZ_TARGETS} fuzz_mat4_seeds)

# The unit for the call-sequence driver, which loads it with dlopen. Clang
# leaves the sanitizer runtime out of shared libraries: the unit's sanitizer
# calls are bound to the driver's runtime at load time, so this build only
# lets the unit leave them undefined.
target_link_options(Pomvik2_PomvikFlat PRIVATE -Wl,-z,undefs)
