# One interface target that every target of the project links: language standard,
# warnings, Qt defines and the sanitizer flags of a sanitizer build.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_library(skriptablage_common INTERFACE)
target_compile_definitions(skriptablage_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(skriptablage_common INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
  if(SKRIPTABLAGE_WERROR)
    target_compile_options(skriptablage_common INTERFACE -Werror)
  endif()
  if(SKRIPTABLAGE_SANITIZE STREQUAL "address")
    target_compile_options(skriptablage_common INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(skriptablage_common INTERFACE -fsanitize=address,undefined)
  elseif(SKRIPTABLAGE_SANITIZE STREQUAL "thread")
    target_compile_options(skriptablage_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(skriptablage_common INTERFACE -fsanitize=thread)
  elseif(SKRIPTABLAGE_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "SKRIPTABLAGE_SANITIZE=fuzzer needs clang (libFuzzer)")
    endif()
    # Coverage for libFuzzer in every library; the targets link the fuzzer's main. The
    # vptr check is left out: it would need type information of Qt built by another
    # compiler.
    target_compile_options(skriptablage_common INTERFACE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(skriptablage_common INTERFACE -fsanitize=address,undefined)
  elseif(NOT SKRIPTABLAGE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "SKRIPTABLAGE_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
  endif()
elseif(MSVC)
  target_compile_options(skriptablage_common INTERFACE /W4 /permissive- /utf-8)
  if(SKRIPTABLAGE_WERROR)
    target_compile_options(skriptablage_common INTERFACE /WX)
  endif()
endif()
