// support/game_tree.h: a game's home and install directories made in a
// temporary directory for one test, with helpers that place ERF archives,
// loose files, zip archives and campaign descriptors where the game keeps
// them. Header-only, so that only tests linked with minizip (through
// qrl_formats) compile it.
//
// Paths given to the helpers are relative to the tree's root; the home
// directory is "<root>/home/" (ending with a separator, as the program
// delivers it) and the install directory "<root>/install" (without one, as
// the registry stores it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/res_type.h"
#include "support/erf_writer.h"
#include "support/gff_writer.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace qrl_test {

struct TreeResource {
  std::string name;
  ResType type;
  std::string data;
};

class GameTree {
 public:
  std::string Home() const { return temp_.Path("home") + "/"; }
  std::string Install() const { return temp_.Path("install"); }
  std::string Path(std::string_view relative) const { return temp_.Path(relative); }

  std::string File(std::string_view relative, std::string_view contents) const {
    return temp_.WriteFile(relative, contents);
  }
  std::string Directory(std::string_view relative) const { return temp_.MakeDirectory(relative); }

  std::string Erf(std::string_view relative, const std::vector<TreeResource>& resources) const {
    ErfWriter writer;
    for (const TreeResource& resource : resources) writer.Add(resource.name, resource.type, resource.data);
    return temp_.WriteFile(relative, writer.Build());
  }

  // Writes the zip archive; the directory that holds it is created first.
  std::string Zip(std::string_view relative, const std::vector<ZipMember>& members) const {
    size_t slash = relative.rfind('/');
    if (slash != std::string_view::npos) temp_.MakeDirectory(relative.substr(0, slash));
    return WriteZip(temp_.Path(relative), members);
  }

  // A campaign descriptor whose root holds the raw-bytes field "GUID".
  std::string Descriptor(std::string_view relative, std::string_view guid) const {
    GffWriter writer;
    writer.AddVoid(0, "GUID", guid);
    return temp_.WriteFile(relative, writer.Build());
  }

 private:
  TempDir temp_;
};

}  // namespace qrl_test
