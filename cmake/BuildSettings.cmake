# Values of the build: vendor ids, the driver's interface class, and addresses.
set(ZUMO_VENDOR_ID_MAKER "0x0A5E01" CACHE STRING "IEEE 1394 vendor id of the device maker")
set(ZUMO_VENDOR_ID_GUITAR "0x0A5E02" CACHE STRING "IEEE 1394 vendor id of the guitar firm")
set(ZUMO_VENDOR_ID_MIXER "0x0A5E03" CACHE STRING "IEEE 1394 vendor id of the mixer firm")
set(ZUMO_DEVICE_INTERFACE_GUID "ce673374-f59e-42bd-b7f9-911e01b40c3e"
    CACHE STRING "Device interface class registered by the kernel driver")
set(ZUMO_ASIO_CLSID "e72fb6b8-1fb2-4e06-90ee-392bcb0fe0a6" CACHE STRING "Class id of the ASIO driver")

string(REPLACE "-" ";" _g "${ZUMO_DEVICE_INTERFACE_GUID}")
list(GET _g 0 ZUMO_GUID_D1)
list(GET _g 1 ZUMO_GUID_D2)
list(GET _g 2 ZUMO_GUID_D3)
list(GET _g 3 _d4a)
list(GET _g 4 _d4b)
set(_d4 "${_d4a}${_d4b}")
set(ZUMO_GUID_D4 "")
foreach(i RANGE 0 14 2)
    string(SUBSTRING "${_d4}" ${i} 2 _b)
    list(APPEND ZUMO_GUID_D4 "0x${_b}")
endforeach()
string(REPLACE ";" ", " ZUMO_GUID_D4 "${ZUMO_GUID_D4}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(zumo_build_settings INTERFACE)
target_include_directories(zumo_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
