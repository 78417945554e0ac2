# Fails unless LIBRARY (libpulsor-engine.so) defines in its dynamic symbol table only names
# of the pulsor namespace (with their type information and virtual tables) and the pulsor_*
# C functions, and every entry point of pulsor/engine.h and engine_c.h among them, with the
# C++ names of the first release (namespace pulsor itself, before pulsor::v1), which its
# hosts were linked against (src/engine/compat/).
execute_process(COMMAND nm -D --defined-only ${LIBRARY} COMMAND c++filt
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(defined "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^(pulsor::|typeinfo for pulsor::|typeinfo name for pulsor::|vtable for pulsor::|pulsor_[a-z0-9_]+$)")
    message(FATAL_ERROR "exported beyond the engine's interface: ${name}")
  endif()
  list(APPEND defined "${name}")
endforeach()
set(required
  "pulsor::v1::Engine::Create(pulsor::v1::Options const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "pulsor::v1::StatusName(pulsor::v1::Status)" "pulsor::v1::MethodName(pulsor::v1::Method)"
  "pulsor::v1::SourceName(pulsor::v1::Source)"
  "pulsor::v1::EngineVersion()" "pulsor::v1::AudioFileExtensions()" "pulsor::v1::Engine::~Engine()" "pulsor::v1::SampleFeed::~SampleFeed()"
  "pulsor::v1::MeasureCacheFolder(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, pulsor::v1::CacheUsage*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "pulsor::v1::ClearCacheFolder(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, pulsor::v1::CacheUsage*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "pulsor::Engine::Create(pulsor::Options const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "pulsor::StatusName(pulsor::Status)" "pulsor::MethodName(pulsor::Method)" "pulsor::SourceName(pulsor::Source)"
  "pulsor::EngineVersion()" "pulsor::Engine::~Engine()" "pulsor::SampleFeed::~SampleFeed()"
  "pulsor::MeasureCacheFolder(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, pulsor::CacheUsage*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "pulsor::ClearCacheFolder(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, pulsor::CacheUsage*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*)"
  "typeinfo for pulsor::Engine" "typeinfo for pulsor::SampleFeed" "vtable for pulsor::Engine"
  "vtable for pulsor::SampleFeed"
  pulsor_options_init pulsor_options_init_2 pulsor_engine_create pulsor_engine_destroy pulsor_engine_cancel pulsor_analyze_file
  pulsor_feed_open pulsor_feed_begin pulsor_feed_push pulsor_feed_finish pulsor_feed_free pulsor_result_free
  pulsor_result_status pulsor_result_message pulsor_result_cache_problem pulsor_result_get_summary pulsor_result_copy_beats
  pulsor_result_copy_bars pulsor_result_copy_sections pulsor_result_summary pulsor_result_beats pulsor_result_bars
  pulsor_result_sections
  pulsor_result_records pulsor_result_loudness pulsor_status_name pulsor_engine_version
  pulsor_cache_measure pulsor_cache_clear)
foreach(name IN LISTS required)
  list(FIND defined "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${name}")
  endif()
endforeach()
list(LENGTH defined count)
message(STATUS "engine exports: ${count} symbols, all of its interface")
