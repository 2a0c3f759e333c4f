# How the wire-library stack (gRPC, protobuf, abseil, c-ares) is linked.
# Executables with the property SW_STATIC_GRPC set take Debian's static
# archives of it (with gRPC's TLS half, for the tiers' optional TLS, on the
# system's OpenSSL, which the HTTP library loads anyway; its xDS plugins and
# the credentials kinds other than TLS are left out by
# agent/grpc_extra_plugins.cpp and agent/grpc_credential_kinds.cpp): measured on our hosts, the agent
# then holds about 5.6 MiB less resident memory and loads 47 shared libraries fewer, as one binary touches
# fewer pages than 60 libraries with their symbol tables and relocations.
# Everything else (tests, tools) links the shared libraries, which keeps links fast.
# Sanitizer builds take the shared libraries for the agent too: the sanitizer
# runtimes intercept them as loaded, and one layout for all test binaries
# keeps suppressions by library name valid.
if(SANITIZE)
  set(sw_static_default OFF)
else()
  set(sw_static_default ON)
endif()
option(SW_STATIC_GRPC "Link the agent with static gRPC, protobuf and abseil archives" ${sw_static_default})

set(SW_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
set(sw_static_grpc "")
if(SW_STATIC_GRPC)
  foreach(lib grpc++ grpc gpr upb address_sorting protobuf cares)
    if(NOT EXISTS ${SW_LIBDIR}/lib${lib}.a)
      message(FATAL_ERROR "${SW_LIBDIR}/lib${lib}.a missing: run scripts/setup.sh, or configure with -DSW_STATIC_GRPC=OFF")
    endif()
    list(APPEND sw_static_grpc ${SW_LIBDIR}/lib${lib}.a)
  endforeach()
  file(GLOB sw_absl_archives ${SW_LIBDIR}/libabsl_*.a)
  list(APPEND sw_static_grpc ${sw_absl_archives})
  # The archives refer to one another in every direction: one group.
  list(JOIN sw_static_grpc "$<COMMA>" sw_static_joined)
  set(sw_static_group "-Wl$<COMMA>--start-group$<COMMA>${sw_static_joined}$<COMMA>--end-group")
endif()

add_library(sw_grpc_link INTERFACE)
target_include_directories(sw_grpc_link INTERFACE $<TARGET_PROPERTY:gRPC::grpc++,INTERFACE_INCLUDE_DIRECTORIES>
                                                  $<TARGET_PROPERTY:protobuf::libprotobuf,INTERFACE_INCLUDE_DIRECTORIES>)
if(SW_STATIC_GRPC)
  # Evaluated for the executable being linked ("head" target).
  set(sw_static "$<BOOL:$<TARGET_PROPERTY:SW_STATIC_GRPC>>")
  target_link_libraries(sw_grpc_link INTERFACE "$<${sw_static}:${sw_static_group}>"
    "$<$<NOT:${sw_static}>:gRPC::grpc++>" "$<$<NOT:${sw_static}>:protobuf::libprotobuf>"
    PkgConfig::RE2 ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
else()
  target_link_libraries(sw_grpc_link INTERFACE gRPC::grpc++ protobuf::libprotobuf)
endif()
