# The core library and the platform libraries it links, shared by the main build and the
# fuzzing build (which compiles the same sources again under the sanitizers), so a new
# source folder or library is named in one place.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

find_package(fmt REQUIRED)
find_package(date REQUIRED)
find_package(tsl-ordered-map REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# ICU's common library (the case mappings and character properties are compiled into it) and
# its regular-expression engine, which Regex values match with (Unicode classes, bounded work).
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
# RE2 ships only a pkg-config file on Debian.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The data lifecycle modules: DEFLATE, bzip2 and XZ streams, and Argon2id key derivation
# (libargon2 ships only a pkg-config file).
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# Cloud imports: HTTP(S) downloads, with libcurl opened at run time (its header is found here).
find_package(CURL REQUIRED)
# JSON reading; TOML both ways with toml++, used header-only (see src/Runtime/converter.cpp).
find_package(simdjson REQUIRED)

# Adds the static library `target` built from every source under `root`/src.
function(zelk_add_core_library target root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${root}/src/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${root}/src")
  target_link_libraries(${target} PUBLIC fmt::fmt date::date tsl::ordered_map TBB::tbb OpenSSL::Crypto PkgConfig::RE2
                        ICU::uc ICU::i18n ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ARGON2 ${CMAKE_DL_LIBS})
  target_link_libraries(${target} PRIVATE simdjson::simdjson)
  # libcurl's header only: the library is opened on first use (see cloud_provider.cpp).
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
