// app/build_info.h: what --version prints.
#pragma once

#include <string>

// "QRLScriptConsole <version>", the build (date, time, build type and
// compiler), and the versions of the libraries the program was built with
// (zlib, minizip, nlohmann-json), one line each.
std::string VersionText(const char* build_date, const char* build_time);
