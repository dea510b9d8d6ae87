// The module world's build beside what the GFF reader alone takes to read
// the same files, on a generated module folder: 100 areas, 50,000 placed
// instances (creatures with an item each, placeables, waypoints, doors,
// each with as many fields as a real instance of md01 carries: 64 at its
// top level, 85 with its nested structures, besides its locals) and
// 100,000 locals. And md01 of ../shared/realdata, when it is there.
//
// BM_ReadModuleFiles reads every file as the loader does (through the
// resource manager) and walks every field of every structure, reading each
// field's data: the reader's share. BM_BuildModuleWorld's counters:
// x_read, the build over that read (best of several runs each, in the same
// process); bytes_per_object, the memory the world holds when built over
// its objects and locals, which stays the same from 10 areas to 100 (the
// memory is proportional to the world). Goal: x_read at most 2. BM_BuildMd01
// has the same x_read on md01's own files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "formats/directory_accessor.h"
#include "formats/gff_reader.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/gff_writer.h"
#include "support/temp_dir.h"
#include "world/module_world.h"

// Live heap bytes, counted by the replaced operator new and delete (each
// block carries its size in front).
namespace {
std::atomic<int64_t> g_live_bytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  g_live_bytes += static_cast<int64_t>(size);
  return static_cast<char*>(block) + kHeader;
}
// gcc takes the block given back for the pointer operator new returned and
// warns that free() is no match for new: the block is malloc's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  g_live_bytes -= static_cast<int64_t>(*static_cast<size_t*>(block));
  std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

using qrl_test::GffWriter;

constexpr uint32_t kNoStrRef = 0xFFFFFFFF;

// One placed instance with its usual fields, `locals` of them locals.
void AddInstance(GffWriter& git, size_t s, int area, int i, int locals) {
  const std::string n = std::to_string(i);
  git.AddString(s, "Tag", "TAG_" + std::to_string(i % 97));
  git.AddResRef(s, "TemplateResRef", "blueprint_" + std::to_string(i % 13));
  git.AddLocString(s, "LocName", kNoStrRef, {{0, "Object " + n}});
  git.AddLocString(s, "Description", 1234);
  git.AddFloat(s, "XPosition", static_cast<float>(i % 200));
  git.AddFloat(s, "YPosition", static_cast<float>(area));
  git.AddFloat(s, "ZPosition", 0.5f);
  git.AddFloat(s, "XOrientation", 0.0f);
  git.AddFloat(s, "YOrientation", 1.0f);
  git.AddField(s, 3, "CurrentHP", 10);
  git.AddField(s, 3, "HP", 12);
  git.AddField(s, 0, "Plot", 0);
  git.AddResRef(s, "OnHeartbeat", "hb_" + std::to_string(i % 7));
  git.AddResRef(s, "OnUserDefined", "");
  git.AddVoid(s, "GUID", std::string(16, 'g'));
  // The rest of a real instance's fields: md01's have 64 at their top level
  // and 125 with their nested structures (tints, model scale).
  for (int f = 0; f < 45; ++f) git.AddField(s, f % 2 ? 0 : 5, "Filler" + std::to_string(f), static_cast<uint32_t>(f));
  const size_t tintable = git.AddStruct(0);
  const size_t tint = git.AddStruct(0);
  for (const char* layer : {"1", "2", "3"}) {
    const size_t color = git.AddStruct(0);
    for (const char* channel : {"r", "g", "b", "a"}) git.AddField(color, 0, channel, 255);
    git.AddStructField(tint, layer, color);
  }
  git.AddStructField(tintable, "Tint", tint);
  git.AddStructField(s, "Tintable", tintable);
  const size_t scale = git.AddStruct(0);
  git.AddFloat(scale, "x", 1.0f).AddFloat(scale, "y", 1.0f).AddFloat(scale, "z", 1.0f);
  git.AddStructField(s, "ModelScale", scale);
  std::vector<size_t> vars;
  for (int l = 0; l < locals; ++l) {
    const size_t v = git.AddStruct(0);
    git.AddString(v, "Name", "var_" + std::to_string(l));
    git.AddField(v, 4, "Type", l % 2 ? 1 : 3);
    if (l % 2) {
      git.AddField(v, 5, "Value", static_cast<uint32_t>(l));
    } else {
      git.AddString(v, "Value", "text " + n);
    }
    vars.push_back(v);
  }
  git.AddList(s, "VarTable", vars);
}

// A module folder of `areas` areas with `per_area` instances each, two
// locals an instance.
std::unique_ptr<qrl_test::TempDir> MakeModule(int areas, int per_area) {
  auto dir = std::make_unique<qrl_test::TempDir>();
  GffWriter ifo("IFO ");
  ifo.AddLocString(0, "Mod_Name", kNoStrRef, {{0, "Bench"}});
  std::vector<size_t> list;
  for (int a = 0; a < areas; ++a) {
    const std::string name = "area_" + std::to_string(a);
    const size_t entry = ifo.AddStruct(6);
    ifo.AddResRef(entry, "Area_Name", name);
    list.push_back(entry);
    GffWriter are("ARE ");
    are.AddString(0, "Tag", name);
    are.AddLocString(0, "Name", kNoStrRef, {{0, name}});
    are.AddResRef(0, "ResRef", name);
    are.AddResRef(0, "OnEnter", "a_enter");
    dir->WriteFile("module/" + name + ".are", are.Build());
    GffWriter git("GIT ");
    std::vector<size_t> lists[4];
    for (int i = 0; i < per_area; ++i) {
      const int kind = i % 4;
      const size_t s = git.AddStruct(kind);
      AddInstance(git, s, a, a * per_area + i, 2);
      if (kind == 0) {  // creatures carry an item
        const size_t item = git.AddStruct(0);
        git.AddString(item, "Tag", "ITEM");
        git.AddField(item, 2, "StackSize", 1);
        git.AddList(s, "ItemList", {item});
      }
      lists[kind].push_back(s);
    }
    git.AddList(0, "Creature List", lists[0]);
    git.AddList(0, "Placeable List", lists[1]);
    git.AddList(0, "WaypointList", lists[2]);
    git.AddList(0, "Door List", lists[3]);
    dir->WriteFile("module/" + name + ".git", git.Build());
  }
  ifo.AddList(0, "Mod_Area_list", list);
  dir->WriteFile("module/module.ifo", ifo.Build());
  return dir;
}

std::unique_ptr<ResourceManager> Resources(const std::string& folder, const std::string& temporary,
                                           TextOutput& output) {
  auto resources = std::make_unique<ResourceManager>(&output, temporary);
  resources->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(folder));
  resources->BuildResourceIndex();
  return resources;
}

// Every field of `structure` and of the structures below it, data read.
uint64_t WalkAll(const GffStructRef& structure, std::vector<uint8_t>& buffer) {
  std::vector<GFF_FIELD_ENTRY> fields;
  if (!structure.Fields(fields)) return 0;
  uint64_t seen = fields.size();
  for (const GFF_FIELD_ENTRY& field : fields) {
    switch (field.Type) {
      case 14: {
        GffStructRef inner;
        if (structure.StructOf(field, inner)) seen += WalkAll(inner, buffer);
        break;
      }
      case 15: {
        std::vector<GffStructRef> elements;
        if (structure.ListOf(field, elements)) {
          for (const GffStructRef& element : elements) seen += WalkAll(element, buffer);
        }
        break;
      }
      case 6: case 7: case 9: case 10: case 12: case 13: {
        uint32_t length = 8;
        if (field.Type != 6 && field.Type != 7 && field.Type != 9) structure.ReadFieldBytes(field, &length, 4, 0);
        buffer.resize(std::min<uint32_t>(length + 4, 1u << 20));
        structure.ReadFieldBytes(field, buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
        break;
      }
      case 11: {
        uint8_t length = 0;
        structure.ReadFieldBytes(field, &length, 1, 0);
        buffer.resize(length + 1u);
        structure.ReadFieldBytes(field, buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
        break;
      }
      default: break;
    }
  }
  return seen;
}

// Reads the resource the loader reads and walks it whole.
uint64_t ReadAndWalk(ResourceManager& resources, const std::string& name, const char* extension) {
  FileHandle handle = resources.OpenFile(StringToResRef(name), ExtToResType(extension));
  if (!handle) return 0;
  std::vector<uint8_t> bytes(resources.GetEncapsulatedFileSize(handle));
  uint32_t got = 0;
  resources.ReadEncapsulatedFile(handle, 0, static_cast<uint32_t>(bytes.size()), got, bytes.data());
  resources.CloseFile(handle);
  GffReader reader(std::move(bytes));
  std::vector<GFF_LABEL_ENTRY> labels;
  reader.ReadLabels(labels);
  std::vector<uint8_t> buffer;
  return WalkAll(reader.Root(), buffer);
}

uint64_t ReadModuleFiles(ResourceManager& resources, const std::vector<std::string>& areas) {
  uint64_t fields = ReadAndWalk(resources, "module", "ifo");
  for (const std::string& area : areas) {
    fields += ReadAndWalk(resources, area, "are");
    fields += ReadAndWalk(resources, area, "git");
  }
  return fields;
}

// The best of `runs` timings of f(), `after` run after each clock stops.
template <typename F, typename After = void (*)()>
double BestSeconds(int runs, F f, After after = [] {}) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    after();
  }
  return best;
}

struct Generated {
  std::unique_ptr<qrl_test::TempDir> dir;
  std::vector<std::string> areas;
};
Generated& Module(int areas) {
  static std::map<int, Generated> made;
  Generated& module = made[areas];
  if (!module.dir) {
    module.dir = MakeModule(areas, 500);
    for (int a = 0; a < areas; ++a) module.areas.push_back("area_" + std::to_string(a));
    module.dir->MakeDirectory("tmp");
  }
  return module;
}

void BM_ReadModuleFiles(benchmark::State& state) {
  Generated& module = Module(static_cast<int>(state.range(0)));
  qrl_test::CaptureOutput output;
  auto resources = Resources(module.dir->Path("module"), module.dir->Path("tmp") + "/", output);
  uint64_t fields = 0;
  for (auto _ : state) fields = ReadModuleFiles(*resources, module.areas);
  state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_ReadModuleFiles)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BuildModuleWorld(benchmark::State& state) {
  Generated& module = Module(static_cast<int>(state.range(0)));
  qrl_test::CaptureOutput output;
  auto resources = Resources(module.dir->Path("module"), module.dir->Path("tmp") + "/", output);
  size_t objects = 0;
  size_t locals = 0;
  const double first_read = BestSeconds(1, [&] { ReadModuleFiles(*resources, module.areas); });
  std::unique_ptr<World> first_world;
  const double first_build = BestSeconds(1, [&] { first_world = BuildModuleWorld(*resources, &output); });
  state.counters["first_x_read"] = first_build / first_read;
  state.counters["first_build_ms"] = first_build * 1000;
  first_world.reset();
  for (auto _ : state) {
    std::unique_ptr<World> world = BuildModuleWorld(*resources, &output);
    objects = world->ObjectCount();
  }
  const double read = BestSeconds(3, [&] { ReadModuleFiles(*resources, module.areas); });
  // The build alone: each world is freed after its clock stops.
  std::unique_ptr<World> built;
  const double build = BestSeconds(3, [&] { built = BuildModuleWorld(*resources, &output); }, [&] { built.reset(); });
  built.reset();
  const int64_t before = g_live_bytes;
  std::unique_ptr<World> world = BuildModuleWorld(*resources, &output);
  const int64_t held = g_live_bytes - before;
  for (const auto& object : world->Objects()) locals += object->locals().Count();
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["locals"] = static_cast<double>(locals);
  state.counters["x_read"] = build / read;
  state.counters["build_ms"] = build * 1000.0;
  state.counters["read_ms"] = read * 1000.0;
  state.counters["bytes_per_object"] = static_cast<double>(held) / static_cast<double>(objects);
  state.counters["bytes_per_object_and_local"] = static_cast<double>(held) / static_cast<double>(objects + locals);
  if (!output.text.empty()) state.SkipWithError(output.text.c_str());
}
BENCHMARK(BM_BuildModuleWorld)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// md01: the time a -module -stubs run spends on its world.
void BM_BuildMd01(benchmark::State& state) {
  const std::string folder = QRL_SOURCE_DIR "/../shared/realdata/moddir/md01";
  if (!std::filesystem::exists(folder)) {
    state.SkipWithError("../shared/realdata/moddir/md01 is missing");
    return;
  }
  qrl_test::TempDir temporary;
  qrl_test::CaptureOutput output;
  auto resources = Resources(folder, temporary.Path() + "/", output);
  size_t objects = 0;
  for (auto _ : state) objects = BuildModuleWorld(*resources, &output)->ObjectCount();
  state.counters["objects"] = static_cast<double>(objects);
  // The reader's share: the same files (the areas are the world's).
  std::vector<std::string> areas;
  const std::unique_ptr<World> md01 = BuildModuleWorld(*resources, &output);
  for (const auto& object : md01->Objects()) {
    if (object->kind == WorldKind::kArea) areas.push_back(object->key);
  }
  const double read = BestSeconds(20, [&] { ReadModuleFiles(*resources, areas); });
  std::unique_ptr<World> built;
  const double build = BestSeconds(20, [&] { built = BuildModuleWorld(*resources, &output); }, [&] { built.reset(); });
  state.counters["x_read"] = build / read;
}
BENCHMARK(BM_BuildMd01)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
