// support/realdata.h: the real game files of ../shared/realdata (relative to
// the repository root), which tests read where they are and never change.
//
// A plain clone of the repository has no ../shared: a test that needs a
// file of it starts with QRL_REQUIRE_REALDATA("<part>"), which skips it with
// one line saying what is missing. CI has ../shared and runs them all.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qrl_test {

// True when `part` ("ncs", "erf/e001.ERF") of the real data is there.
inline bool HasRealData(const std::string& part) {
  return std::filesystem::exists(std::filesystem::path(QRL_REALDATA_DIR) / part);
}

}  // namespace qrl_test

#define QRL_REQUIRE_REALDATA(part)                                                                   \
  do {                                                                                               \
    if (!qrl_test::HasRealData(part)) {                                                              \
      GTEST_SKIP() << "needs ../shared/realdata/" << (part) << ", which is missing (" QRL_REALDATA_DIR \
                   "): a clone without ../shared";                                                   \
    }                                                                                                \
  } while (0)
