find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(prometheus-cpp CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
# Certificate checks of the configuration, the error texts of the HTTP library's TLS; gRPC's TLS half links it too.
find_package(OpenSSL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Kernel-log rules.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Debian's prebuilt library: its flags (TLS, compression) must match the header's.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(SW_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(SW_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# The ZooKeeper C client ships no CMake or pkg-config file; its synchronous API
# exists only with THREADED defined.
find_library(ZOOKEEPER_MT_LIB zookeeper_mt REQUIRED)
find_path(ZOOKEEPER_INCLUDE_DIR zookeeper/zookeeper.h REQUIRED)
add_library(zookeeper_mt INTERFACE)
target_link_libraries(zookeeper_mt INTERFACE ${ZOOKEEPER_MT_LIB} Threads::Threads)
target_include_directories(zookeeper_mt INTERFACE ${ZOOKEEPER_INCLUDE_DIR})
target_compile_definitions(zookeeper_mt INTERFACE THREADED)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
