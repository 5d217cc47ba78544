# zstd for both targets, as the interface target korvan_zstd. Linux uses
# Debian's libzstd-dev; Windows the static mingw build that scripts/setup
# makes outside the checkout, linked statically so the .exe needs no zstd DLL.
add_library(korvan_zstd INTERFACE)

if(WIN32)
  set(KORVAN_MINGW_ZSTD /opt/korvan-deps/mingw-zstd-1.5.4-mt CACHE PATH
      "Prefix of the mingw-w64 build of zstd (include/, lib/libzstd.a)")
  # Explicit paths: the toolchain file confines find_library to the mingw root.
  if(NOT EXISTS ${KORVAN_MINGW_ZSTD}/lib/libzstd.a OR NOT EXISTS ${KORVAN_MINGW_ZSTD}/include/zstd.h)
    message(FATAL_ERROR "zstd for mingw-w64 not found in ${KORVAN_MINGW_ZSTD} "
                        "(KORVAN_MINGW_ZSTD): run scripts/setup as root to build it")
  endif()
  target_include_directories(korvan_zstd SYSTEM INTERFACE ${KORVAN_MINGW_ZSTD}/include)
  target_link_libraries(korvan_zstd INTERFACE ${KORVAN_MINGW_ZSTD}/lib/libzstd.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVAN_ZSTD_PC REQUIRED IMPORTED_TARGET libzstd)
  target_link_libraries(korvan_zstd INTERFACE PkgConfig::KORVAN_ZSTD_PC)
endif()
