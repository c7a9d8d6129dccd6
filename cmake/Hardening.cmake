# The programs are hardened by default as distributions build theirs: stack protector,
# stack-clash and control-flow protection, fortified libc calls where the compiler
# optimises, read-only relocations bound at start, position-independent executables.
# A package build adds dpkg-buildflags on top through CFLAGS/CXXFLAGS/LDFLAGS. Not in
# sanitizer builds, whose runtime stands in for it.
option(SKRIPTABLAGE_HARDEN "Build the programs with hardening flags" ON)

set(SKRIPTABLAGE_HARDEN_COMPILE "")
set(SKRIPTABLAGE_HARDEN_LINK "")
if(SKRIPTABLAGE_HARDEN AND SKRIPTABLAGE_SANITIZE STREQUAL ""
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  list(APPEND SKRIPTABLAGE_HARDEN_COMPILE -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "SKRIPTABLAGE_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      list(APPEND SKRIPTABLAGE_HARDEN_COMPILE ${flag})
    endif()
  endforeach()
  # Without optimisation the checks cannot be compiled in (and glibc warns).
  list(APPEND SKRIPTABLAGE_HARDEN_COMPILE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  list(APPEND SKRIPTABLAGE_HARDEN_LINK -Wl,-z,relro -Wl,-z,now)
endif()

# Hardens the targets of the calling directory and below.
macro(skriptablage_harden_directory)
  add_compile_options(${SKRIPTABLAGE_HARDEN_COMPILE})
  add_link_options(${SKRIPTABLAGE_HARDEN_LINK})
endmacro()
