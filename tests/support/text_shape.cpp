/*
 * Checks texts against fixed-length patterns and cuts logs apart at their time stamps.
 */
#include "support/text_shape.h"

namespace qrl_test {
namespace {

// Expects decimal digits only; IsLogStamp calls it after the shape has been matched.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool MatchesShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char want = shape[i];
    char got = text[i];
    if (want == '#') {
      if (got < '0' || got > '9') return false;
    } else if (want != '?' && want != got) {
      return false;
    }
  }
  return true;
}

bool IsLogStamp(std::string_view text) {
  if (!MatchesShape(text, "[####-##-## ##:##:##] ")) return false;
  int month = Number(text.substr(6, 2));
  int day = Number(text.substr(9, 2));
  int hour = Number(text.substr(12, 2));
  int minute = Number(text.substr(15, 2));
  int second = Number(text.substr(18, 2));
  // Second 60 allows for a leap second. The day is not compared with the month, so 02-31 passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second <= 60;
}

bool SplitLogMessages(std::string_view log, std::vector<std::string>& messages) {
  messages.clear();
  // substr shortens the piece when the log is too short, and the length check then refuses it.
  if (!IsLogStamp(log.substr(0, kLogStampLength))) return false;
  size_t start = kLogStampLength;
  // i runs up to log.size() itself so that the last message, which no stamp follows, is stored
  // too.
  for (size_t i = start; i <= log.size(); ++i) {
    bool at_stamp = i + kLogStampLength <= log.size() && IsLogStamp(log.substr(i, kLogStampLength));
    if (i == log.size() || at_stamp) {
      messages.emplace_back(log.substr(start, i - start));
      if (at_stamp) {
        start = i + kLogStampLength;
        // The loop's ++i brings i back to start, so two adjacent stamps yield an empty message.
        i = start - 1;
      }
    }
  }
  return true;
}

}  // namespace qrl_test
