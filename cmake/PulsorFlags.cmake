# Flags every target of the project shares.
# Results are defined to the bit: no contraction of a*b+c into fused multiply-adds and never
# fast-math, so that every machine and compiler computes the same floats.
add_library(pulsor_flags INTERFACE)
target_compile_options(pulsor_flags INTERFACE
  -Wall -Wextra -Wnon-virtual-dtor
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<BOOL:${PULSOR_WARNINGS_AS_ERRORS}>:-Werror>
  -ffp-contract=off -fno-fast-math)
target_include_directories(pulsor_flags INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)

if(PULSOR_SANITIZE)
  # GCC's -fsanitize=undefined leaves out float-to-int conversions out of range; ask for them.
  if("undefined" IN_LIST PULSOR_SANITIZE)
    list(APPEND PULSOR_SANITIZE float-cast-overflow)
  endif()
  string(REPLACE ";" "," _pulsor_san "${PULSOR_SANITIZE}")
  add_compile_options(-fsanitize=${_pulsor_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pulsor_san})
endif()

# The fuzzers: every library carries libFuzzer's coverage instrumentation and runs under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang only; fuzz/ links the fuzzer itself).
if(PULSOR_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# pulsor_subsystem(name SOURCES ... LINKS ...): one static library per folder of src/.
function(pulsor_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(pulsor_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(pulsor_${name} PUBLIC pulsor_flags ${ARG_LINKS})
endfunction()
