# Values of the build: vendor ids, the driver's interface class, and addresses.
set(ZUMO_VENDOR_ID_MAKER "0x0A5E01" CACHE STRING "IEEE 1394 vendor id of the device maker")
set(ZUMO_VENDOR_ID_GUITAR "0x0A5E02" CACHE STRING "IEEE 1394 vendor id of the guitar firm")
set(ZUMO_VENDOR_ID_MIXER "0x0A5E03" CACHE STRING "IEEE 1394 vendor id of the mixer firm")
set(ZUMO_DEVICE_INTERFACE_GUID "ce673374-f59e-42bd-b7f9-911e01b40c3e"
    CACHE STRING "Device interface class registered by the kernel driver")
set(ZUMO_ASIO_CLSID "e72fb6b8-1fb2-4e06-90ee-392bcb0fe0a6" CACHE STRING "Class id of the ASIO driver")
set(ZUMO_KS_PROPERTY_SET_GUID "49302e06-36ee-487a-8e98-335246209bef"
    CACHE STRING "The kernel driver's private KS property set (which device an endpoint belongs to)")
set(ZUMO_VOLUME_CONTEXT_GUID "2c2d51a6-bb53-4df3-b1a8-ade2d1a4b1cb"
    CACHE STRING "Event context the console passes with its own Windows volume changes")

# Splits a GUID text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") into PREFIX_D1..D3 and
# PREFIX_D4, the last as a list of eight byte literals for a C++ initialiser.
function(zumo_split_guid text prefix)
    string(REPLACE "-" ";" parts "${text}")
    list(GET parts 0 d1)
    list(GET parts 1 d2)
    list(GET parts 2 d3)
    list(GET parts 3 d4a)
    list(GET parts 4 d4b)
    set(d4 "${d4a}${d4b}")
    set(bytes "")
    foreach(i RANGE 0 14 2)
        string(SUBSTRING "${d4}" ${i} 2 b)
        list(APPEND bytes "0x${b}")
    endforeach()
    string(REPLACE ";" ", " bytes "${bytes}")
    set(${prefix}_D1 "${d1}" PARENT_SCOPE)
    set(${prefix}_D2 "${d2}" PARENT_SCOPE)
    set(${prefix}_D3 "${d3}" PARENT_SCOPE)
    set(${prefix}_D4 "${bytes}" PARENT_SCOPE)
endfunction()

zumo_split_guid("${ZUMO_DEVICE_INTERFACE_GUID}" ZUMO_GUID)
zumo_split_guid("${ZUMO_ASIO_CLSID}" ZUMO_CLSID)
zumo_split_guid("${ZUMO_KS_PROPERTY_SET_GUID}" ZUMO_KSSET)
zumo_split_guid("${ZUMO_VOLUME_CONTEXT_GUID}" ZUMO_VOLCTX)

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(zumo_build_settings INTERFACE)
target_include_directories(zumo_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
