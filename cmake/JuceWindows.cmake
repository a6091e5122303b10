# The JUCE modules for the MinGW-w64 builds: compiled straight from the host's module sources
# (one translation unit per module), since the host's JUCE package describes a Linux build.
# zlib, libpng and libjpeg come from the static prefix that scripts/build-mingw-deps.sh makes.
set(ZUMO_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "JUCE module sources")
set(zumo_juce_modules juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra)

find_library(ZUMO_MINGW_ZLIB NAMES libz.a REQUIRED)
find_library(ZUMO_MINGW_PNG NAMES libpng16.a libpng.a REQUIRED)
find_library(ZUMO_MINGW_JPEG NAMES libjpeg.a REQUIRED)
find_path(ZUMO_MINGW_DEPS_INCLUDE png.h REQUIRED)

set(modules ${ZUMO_JUCE_MODULES_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # JUCE 7.0.5 replaces __uuidof on 32-bit MinGW with its own table, which knows none of
    # the Windows interfaces it then asks for; MinGW's own __uuidof knows them all. A copy
    # of the modules with that one condition changed is compiled instead; the installed
    # modules stay as they are.
    set(broken "#if (JUCE_MINGW && JUCE_32BIT) || (! defined (_MSC_VER) && ! defined (__uuidof))")
    set(fixed "#if (! defined (_MSC_VER) && ! defined (__uuidof))")
    set(modules ${CMAKE_BINARY_DIR}/juce-modules)
    set(patched ${modules}/juce_core/native/juce_win32_ComSmartPtr.h)
    if(NOT EXISTS ${patched})
        foreach(module ${zumo_juce_modules})
            file(COPY ${ZUMO_JUCE_MODULES_DIR}/${module} DESTINATION ${modules})
        endforeach()
        file(READ ${patched} text)
        string(FIND "${text}" "${broken}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${patched}: the line to patch is not there")
        endif()
        string(REPLACE "${broken}" "${fixed}" text "${text}")
        file(WRITE ${patched} "${text}")
    endif()
endif()

set(sources "")
foreach(module ${zumo_juce_modules})
    list(APPEND sources ${modules}/${module}/${module}.cpp)
endforeach()
add_library(juce_modules STATIC ${sources})
set(juce_available "")
foreach(module ${zumo_juce_modules})
    list(APPEND juce_available JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_include_directories(juce_modules SYSTEM PUBLIC ${modules} ${ZUMO_MINGW_DEPS_INCLUDE})
target_compile_definitions(juce_modules PUBLIC
    ${juce_available}
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1 _NDEBUG=1>)
# Only the modules' own code reads it (and windres, which hands definitions to a shell,
# must not see it).
target_compile_definitions(juce_modules PRIVATE JUCE_ZLIB_INCLUDE_PATH=<zlib.h>)
# Module code is not ours: no warnings from it.
target_compile_options(juce_modules PRIVATE -w)
set_target_properties(juce_modules PROPERTIES UNITY_BUILD OFF)
# MinGW ignores JUCE's #pragma comment(lib); these are the libraries those pragmas name.
target_link_libraries(juce_modules PUBLIC
    ${ZUMO_MINGW_PNG} ${ZUMO_MINGW_JPEG} ${ZUMO_MINGW_ZLIB}
    comctl32 comdlg32 d2d1 dwrite dxgi dbghelp imm32 shlwapi version wininet winmm ws2_32
    ole32 oleaut32 rpcrt4 uuid gdi32 user32 kernel32 advapi32 shell32)
