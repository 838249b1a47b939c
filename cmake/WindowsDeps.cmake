# The libraries of the Windows build, under the target names the Linux build
# gets from find_package and pkg-config, so that no CMakeLists below the top
# knows which platform it builds for. scripts/windows-deps makes them.
if(NOT ORV_WINDOWS_DEPS)
  message(FATAL_ERROR "no Windows libraries under build/windows-deps: run scripts/windows-deps first")
endif()

find_package(Threads REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# OpenSSL's own Windows code: sockets for its BIO layer, the system's
# certificate store and random bytes.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

find_package(LibLZMA REQUIRED)
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

find_package(CURL REQUIRED)
# The static libcurl with the Windows TLS backend and the libraries it calls.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt
                                                                           advapi32 iphlpapi)

# Header-only libraries, copied apart from the host's system headers.
find_path(ORV_FMT_INCLUDE fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ORV_FMT_INCLUDE}"
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

find_path(ORV_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ORV_JSON_INCLUDE}")

# The single header compiled in (header-only mode), with the Windows sockets.
find_path(ORV_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ORV_HTTPLIB_INCLUDE}"
                                                    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
