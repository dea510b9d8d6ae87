// Fuzz target: the module world built from a module whose one area's .git
// is the input, and a creature made from the input as its blueprint. The
// build never raises and never crashes, whatever the file holds; the world
// it builds is a valid world file (written, it reads back and writes the
// same text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/res_type.h"
#include "resources/resource_manager.h"
#include "support/fake_accessor.h"
#include "support/gff_writer.h"
#include "world/module_world.h"
#include "world/world_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// module.ifo listing the one area "a", and a.are; a.git and b.utc are the
// input (entries 2 and 3).
qrl_test::FakeAccessor& Module() {
  static qrl_test::FakeAccessor* module = [] {
    auto* made = new qrl_test::FakeAccessor();
    qrl_test::GffWriter ifo("IFO ");
    const size_t entry = ifo.AddStruct(6);
    ifo.AddResRef(entry, "Area_Name", "a");
    ifo.AddList(0, "Mod_Area_list", {entry});
    qrl_test::GffWriter are("ARE ");
    are.AddString(0, "Tag", "A");
    made->Add("module", ExtToResType("ifo"), ifo.Build());
    made->Add("a", ExtToResType("are"), are.Build());
    made->Add("a", ExtToResType("git"), "");
    made->Add("b", ExtToResType("utc"), "");
    return made;
  }();
  return *module;
}

ResourceManager& Resources() {
  static ResourceManager* resources = [] {
    auto* manager = new ResourceManager(nullptr);
    // The manager owns its providers; the accessor lives for the process.
    manager->AddEncapsulatedProvider(std::shared_ptr<ResourceAccessor>(&Module(), [](ResourceAccessor*) {}));
    manager->BuildResourceIndex();
    return manager;
  }();
  return *resources;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ResourceManager& resources = Resources();
  Module().entries[2].data = input;
  Module().entries[3].data = input;
  World world;
  LoadModuleWorld(world, resources, nullptr);
  BlueprintFiller(resources, nullptr).Create(world, WorldObjectType::kCreature, "b");
  const std::string saved = WorldToJson(world);
  try {
    Check(WorldToJson(*ParseWorld(saved, "saved.json")) == saved);
  } catch (const WorldFileError&) {
    std::abort();
  }
  return 0;
}
