# Shared part of the MinGW-w64 cross toolchains (POSIX thread model, so that std::thread,
# std::mutex and std::condition_variable exist). The including file sets ZUMO_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZUMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUMO_MINGW_TRIPLE}-windres)

# Static libraries built for this toolchain (zlib, libpng, libjpeg) live in a prefix outside
# the build tree; scripts/build-mingw-deps.sh prints it.
set(ZUMO_MINGW_DEPS "$ENV{ZUMO_MINGW_DEPS}" CACHE PATH "Prefix of the static MinGW dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/${ZUMO_MINGW_TRIPLE} ${ZUMO_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs of the 64-bit build.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    find_program(ZUMO_WINE NAMES wine64 wine NO_CMAKE_FIND_ROOT_PATH)
    if(ZUMO_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUMO_WINE})
    endif()
endif()

# Release files go out stripped: the static runtime's debug sections alone are nearly half
# of each file.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
    set(CMAKE_${kind}_LINKER_FLAGS_MINSIZEREL_INIT "-s")
endforeach()
