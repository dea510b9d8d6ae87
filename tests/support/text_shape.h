// support/text_shape.h: checks of texts whose shape is fixed but whose
// digits are not (time stamps, build dates, process ids), without regular
// expressions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrl_test {

// True when `text` has the length of `shape` and matches it character by
// character: '#' stands for any decimal digit, '?' for any character, every
// other character for itself.
bool MatchesShape(std::string_view text, std::string_view shape);

// The length of a log stamp "[YYYY-MM-DD hh:mm:ss] ".
inline constexpr size_t kLogStampLength = 22;

// True when `text` is exactly one log stamp with a real month (01 to 12),
// day (01 to 31), hour, minute and second.
bool IsLogStamp(std::string_view text);

// Splits a log into the messages behind its stamps: the log must start with
// a stamp, and each message runs up to the next stamp. False (and `messages`
// empty) when the log does not start with a stamp.
bool SplitLogMessages(std::string_view log, std::vector<std::string>& messages);

}  // namespace qrl_test
