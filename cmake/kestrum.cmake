# Shared build rules: every crate is a static library made of include/ and its sources,
# with one GoogleTest program per tests/*.cpp and one libFuzzer program per fuzz/*.cpp.

function(kestrum_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KESTRUM_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# kestrum_library(NAME <target> [SOURCES <files under src/...>] DEPS <targets...>)
# A crate that names its sources lists them, folders and all, and may include its private
# headers by their path below src/; one that does not takes every src/*.cpp.
function(kestrum_library)
  cmake_parse_arguments(K "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(K_SOURCES)
    list(TRANSFORM K_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  add_library(${K_NAME} STATIC ${srcs})
  target_include_directories(${K_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(K_SOURCES)
    target_include_directories(${K_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${K_NAME} PUBLIC ${K_DEPS})
  kestrum_warnings(${K_NAME})
  kestrum_crate_extras(${K_NAME})
endfunction()

# Tests and fuzz targets of the crate in the current folder, linked against LIB.
function(kestrum_crate_extras lib)
  if(KESTRUM_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    foreach(t ${tests})
      get_filename_component(stem ${t} NAME_WE)
      set(exe ${lib}_test_${stem})
      add_executable(${exe} ${t})
      target_link_libraries(${exe} PRIVATE ${lib} kestrum_test_support GTest::gtest GTest::gtest_main GTest::gmock)
      target_compile_definitions(${exe} PRIVATE
        KESTRUM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        KESTRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KESTRUM_BINARY_DIR="${PROJECT_BINARY_DIR}")
      kestrum_warnings(${exe})
      gtest_discover_tests(${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endforeach()
  endif()
  # The fuzz preset builds these with clang 16 against libstdc++ 12 and passes
  # -D__cpp_concepts=202002L (with -Wno-macro-redefined): libstdc++ 12 hides <expected>
  # unless __cpp_concepts says C++20 concepts are complete, and clang 16 still reports an
  # older value though it compiles everything <expected> needs. CMakePresets.json holds no
  # comments, so the reason stands here, where the fuzz targets are made.
  if(KESTRUM_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(stem ${f} NAME_WE)
      set(exe fuzz_${stem})
      add_executable(${exe} ${f})
      target_link_libraries(${exe} PRIVATE ${lib})
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()

# kestrum_program(NAME <target> SOURCES <files...> DEPS <targets...>)
function(kestrum_program)
  cmake_parse_arguments(K "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${K_NAME} ${K_SOURCES})
  target_link_libraries(${K_NAME} PRIVATE ${K_DEPS})
  kestrum_warnings(${K_NAME})
  if(WIN32 OR KESTRUM_STATIC)
    target_link_options(${K_NAME} PRIVATE -static)
  endif()
endfunction()
