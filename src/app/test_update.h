// app/test_update.h: -update, what a case's run gave written into the
// case's expectations in its file.
//
// Written: "status" and "output" (the printed lines) where the case expects
// them, and both for a case that expects nothing yet (its first baseline);
// of "world", the fields the case already lists, with the values the run
// left. Call patterns, not_called, output_contains, output_matches and
// max_stubbed_calls are left alone, as is everything else in the file: its
// key order, its layout and its other cases. Expectations a case takes from
// the defaults are written into the case's own object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/json_text_edit.h"
#include "app/test_case.h"
#include "app/test_check.h"

using JsonEdit = std::pair<std::vector<JsonStep>, nlohmann::ordered_json>;

// The edits for one case whose run ended by itself.
std::vector<JsonEdit> ExpectationEdits(const TestCase& test_case, const CaseRun& run);

// Applies the edits to the file's text. False when one cannot be made.
bool ApplyJsonEdits(std::string& text, const std::vector<JsonEdit>& edits);
