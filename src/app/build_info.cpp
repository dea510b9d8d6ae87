/*
 * Joins the build's string-literal macros into a three-line text, each macro falling back to
 * "unknown" on its own, while the build date and time come from the caller.
 */
#include "app/build_info.h"

// The build system gives these; a build without it still compiles.
#ifndef QRL_VERSION
#define QRL_VERSION "unknown"
#endif
#ifndef QRL_BUILD_TYPE
#define QRL_BUILD_TYPE "unknown"
#endif
#ifndef QRL_COMPILER
#define QRL_COMPILER "unknown"
#endif
#ifndef QRL_ZLIB_VERSION
#define QRL_ZLIB_VERSION "unknown"
#endif
#ifndef QRL_MINIZIP_VERSION
#define QRL_MINIZIP_VERSION "unknown"
#endif
#ifndef QRL_JSON_VERSION
#define QRL_JSON_VERSION "unknown"
#endif

std::string VersionText(const char* build_date, const char* build_time) {
  std::string text = "QRLScriptConsole " QRL_VERSION "\n";
  // The first literal becomes a std::string because + cannot join two plain char pointers.
  text += std::string("Built ") + build_date + " " + build_time + " (" QRL_BUILD_TYPE ", " QRL_COMPILER ")\n";
  text += "Built with zlib " QRL_ZLIB_VERSION ", minizip " QRL_MINIZIP_VERSION ", nlohmann-json " QRL_JSON_VERSION "\n";
  return text;
}
