# Precompiled headers. Nearly every source of ours includes the JUCE headers, whose parsing
# costs several times the compiling of the source itself; one precompiled header for the
# libraries and one for the test programs take that cost once per build folder.
#
# zumo_precompile_juce_headers() runs after every target is defined: it gives each static
# library and each test program that links juce_modules (directly or through our libraries)
# the matching header, made by a donor target with the same flags.

option(ZUMO_PCH "Precompile the JUCE headers" ON)

# Targets a target links, followed through our own libraries' interfaces.
function(_zumo_link_closure target out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue t)
        if(NOT TARGET ${t} OR t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(aliased ${t} ALIASED_TARGET)
        if(aliased)
            list(APPEND queue ${aliased})
            continue()
        endif()
        get_target_property(type ${t} TYPE)
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${t} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
        if(iface)
            list(APPEND links ${iface})
        endif()
        foreach(l IN LISTS links)
            # $<LINK_ONLY:x> and similar wrappers of a plain name
            string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]+)>$" "\\1" l "${l}")
            if(TARGET ${l})
                list(APPEND queue ${l})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_zumo_targets_in dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _zumo_targets_in(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zumo_precompile_juce_headers)
    # The Windows builds batch their sources instead (unity builds).
    if(NOT ZUMO_PCH OR NOT TARGET juce_modules OR CMAKE_UNITY_BUILD)
        return()
    endif()
    set(empty ${PROJECT_BINARY_DIR}/pch_donor.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// Compiles nothing: owns a precompiled header.\n")

    add_library(zumo_pch_library STATIC ${empty})
    target_link_libraries(zumo_pch_library PRIVATE juce_modules)
    target_precompile_headers(zumo_pch_library PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/Juce.h)

    set(have_tests FALSE)
    if(TARGET GTest::gtest AND TARGET GTest::gmock)
        set(have_tests TRUE)
        # An executable, so that its header is compiled as position-independent executable
        # code like the test programs'; linked with the framework's main, never run.
        add_executable(zumo_pch_tests ${empty})
        target_link_libraries(zumo_pch_tests PRIVATE juce_modules GTest::gmock GTest::gtest_main)
        target_compile_options(zumo_pch_tests PRIVATE ${ZUMO_TEST_COMPILE_OPTIONS})
        target_precompile_headers(zumo_pch_tests PRIVATE
            ${PROJECT_SOURCE_DIR}/cmake/pch/JuceTests.h)
    endif()

    _zumo_targets_in(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
        if(t STREQUAL "juce_modules" OR t MATCHES "^zumo_pch_")
            continue()
        endif()
        get_target_property(type ${t} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
            continue()
        endif()
        _zumo_link_closure(${t} closure)
        if(NOT "juce_modules" IN_LIST closure)
            continue()
        endif()
        if(type STREQUAL "STATIC_LIBRARY")
            target_precompile_headers(${t} REUSE_FROM zumo_pch_library)
        elseif(have_tests AND "GTest::gtest" IN_LIST closure)
            # The test donor must be built first; REUSE_FROM adds that dependency.
            target_precompile_headers(${t} REUSE_FROM zumo_pch_tests)
            target_link_libraries(${t} PRIVATE GTest::gmock)
        endif()
    endforeach()
endfunction()
