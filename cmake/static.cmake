# The release link (scripts/release): the libraries are the static ones found first through
# CMAKE_PREFIX_PATH and PKG_CONFIG_PATH, glibc and libgcc_s stay shared. libgcc's static unwinder
# would need glibc 2.35 (_dl_find_object); the shared one comes with every system's own glibc.
if(NOT KESTRANO_STATIC)
  return()
endif()
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS ON)
# Every translation unit binds to the oldest versions of the glibc functions it can.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-include$<SEMICOLON>${PROJECT_SOURCE_DIR}/cmake/glibc_floor.h>
  -ffunction-sections -fdata-sections)
add_link_options(-static-libstdc++ -Wl,--gc-sections -Wl,--as-needed)
