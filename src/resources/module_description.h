// resources/module_description.h: where a module lies, and what its own
// description (module.ifo, a GFF file in the module) says about its view of
// the resources: its HAKs, its campaign and its custom talk table.
//
// module.ifo fields read (in the root structure):
//   Mod_HakList    list (type 15) of structures, each with the string
//                  (type 10) Mod_Hak: the HAKs, first = highest priority
//   Mod_Hak        string: the single HAK of older modules, read only when
//                  there is no Mod_HakList
//   Campaign_ID    raw bytes (type 13), 16 of them: the campaign's GUID
//   Mod_CustomTlk  string: the custom talk table's name without extension;
//                  empty means none
// Empty HAK names are skipped.
//
// A module without module.ifo (or one that cannot be located or opened:
// the load reports that itself) has an empty description, silently. A
// module.ifo that cannot be read, or whose fields' data lies outside the
// file, is written as one warning
//   "WARNING: Exception '%s' reading module.ifo of module '%s'.  The
//    module's HAKs, campaign and custom talk table are not loaded.\n"
// and the description is empty. A field of an unexpected type (or a
// Campaign_ID that is not 16 bytes long) is written as
//   "WARNING: Field '%s' of module.ifo has type %lu, not %lu; it is
//    ignored.\n"  (or "... is %lu bytes long, not 16; it is ignored.\n")
// and only that field is left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/res_ref.h"
#include "resources/resource_manager.h"

class TextOutput;

// The container a module name stands for, found as LoadModuleResources
// finds it: home .mod, a .pwc (home first), home module directory, install
// .mod, install module directory.
struct ModuleLocation {
  enum class Kind { kArchive, kDirectory };
  Kind kind;
  std::string path;
};
// Raises the name check's messages (res_ref.h); nothing when no candidate
// exists.
std::optional<ModuleLocation> LocateModule(const std::string& module_name, const std::string& home_directory,
                                           const std::string& install_directory);

struct ModuleDescription {
  std::vector<ResRef> haks;                // first = highest priority
  std::optional<CampaignGuid> campaign;    // Campaign_ID
  std::string custom_tlk;                  // Mod_CustomTlk; empty: none
};

// Reads module.ifo of the module named `module_name` (warnings to `output`,
// which may be null). Never raises but for resource exhaustion.
ModuleDescription ReadModuleDescription(const std::string& module_name, const std::string& home_directory,
                                        const std::string& install_directory, TextOutput* output);
