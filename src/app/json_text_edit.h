// app/json_text_edit.h: changing one value of a JSON text in place, keeping
// every other byte of it (key order, indentation, comments of layout), so
// that a file a person wrote stays theirs after a tool updates it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// A step down into a JSON document: an object's key or a list's index.
using JsonStep = std::variant<std::string, size_t>;

// Sets the value at `path` in `text`, a valid JSON document. A value that is
// there is replaced where it stands; a missing key is added as the last
// member of its object, and missing objects on the way are added with it.
// False when the path runs through something that is not an object or a
// list, or past the end of a list.
bool SetJsonTextValue(std::string& text, const std::vector<JsonStep>& path, const nlohmann::ordered_json& value);
