// World benchmarks: loading a world file beside what the JSON library alone
// takes to parse the same text, a large world's load, the memory a world
// takes over its file's size, and a local variable lookup on an object with
// many locals.
//
// BM_LoadWorld's counter x_parse is the load time over the library's parse
// time of the same text (measured in the same process, best of several runs
// each): the load is the parse plus building the world.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <malloc.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "best_seconds.h"
#include "script_host/script_host.h"
#include "world/world.h"
#include "script_host/world_actions.h"
#include "world/world_file.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"

namespace {

// A world of `objects` creatures and items in ten areas, each object with
// `locals_per_object` locals of the five kinds.
std::string MakeWorldText(int objects, int locals_per_object) {
  std::string text = "{\"module\": {\"tag\": \"m\", \"name\": \"Bench\"},\n \"areas\": [";
  for (int a = 0; a < 10; ++a) {
    text += (a ? ", " : "") + std::string("{\"key\": \"area") + std::to_string(a) + "\", \"tag\": \"AREA\"}";
  }
  text += "],\n \"objects\": [\n";
  for (int i = 0; i < objects; ++i) {
    const std::string n = std::to_string(i);
    text += i ? ",\n" : "";
    text += "  {\"key\": \"o" + n + "\", \"type\": \"" + (i % 2 ? "item" : "creature") + "\", \"tag\": \"TAG" +
            std::to_string(i % 100) + "\", \"name\": \"Object " + n + "\", \"area\": \"area" + std::to_string(i % 10) +
            "\", \"position\": [" + std::to_string(i % 50) + ", 2.5, 0], \"facing\": 90, \"locals\": {";
    std::string kinds[5];
    for (int l = 0; l < locals_per_object; ++l) {
      const std::string name = "\"var_" + std::to_string(l) + "\": ";
      std::string& kind = kinds[l % 5];
      kind += kind.empty() ? "" : ", ";
      switch (l % 5) {
        case 0: kind += name + std::to_string(l * 7); break;
        case 1: kind += name + "1.25"; break;
        case 2: kind += name + "\"text " + std::to_string(l) + "\""; break;
        case 3: kind += name + "\"o" + std::to_string((i + 1) % objects) + "\""; break;
        case 4: kind += name + "{\"area\": \"area1\", \"position\": [1, 2, 3], \"facing\": 45}"; break;
      }
    }
    const char* names[5] = {"int", "float", "string", "object", "location"};
    bool first = true;
    for (int k = 0; k < 5; ++k) {
      if (kinds[k].empty()) continue;
      text += (first ? "\"" : ", \"") + std::string(names[k]) + "\": {" + kinds[k] + "}";
      first = false;
    }
    text += "}}";
  }
  text += "\n ]}\n";
  return text;
}

// The library alone: the text parsed into its tree.
void BM_ParseJsonOnly(benchmark::State& state) {
  const std::string text = MakeWorldText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJsonOnly)->Args({10000, 10})->Unit(benchmark::kMillisecond);

// ParseWorld: the same text into a World.
void BM_LoadWorld(benchmark::State& state) {
  const std::string text = MakeWorldText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int runs = state.range(0) > 10000 ? 1 : 5;
  const double parse = BestSeconds(runs, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
  const double load = BestSeconds(runs, [&] { benchmark::DoNotOptimize(ParseWorld(text, "bench.json")); });
  for (auto _ : state) benchmark::DoNotOptimize(ParseWorld(text, "bench.json"));
  state.counters["x_parse"] = load / parse;
  state.counters["load_ms"] = load * 1000.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// 10,000 objects with 100,000 locals; 100,000 objects with 1,000,000 locals.
BENCHMARK(BM_LoadWorld)->Args({10000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorld)->Args({100000, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

// WorldToJson: the loaded world written back (what -saveworld writes).
void BM_SaveWorld(benchmark::State& state) {
  const std::string text = MakeWorldText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::unique_ptr<World> world = ParseWorld(text, "bench.json");
  for (auto _ : state) benchmark::DoNotOptimize(WorldToJson(*world));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SaveWorld)->Args({10000, 10})->Unit(benchmark::kMillisecond);
// The memory a loaded world takes over its file's size (counter x_file,
// from the allocator's bytes in use before and after the load), for the
// worlds that cost the most per byte of file: the smallest objects the
// format allows, with the shortest keys and no spaces (range 0), and
// objects with many one-int locals (range 1); and for the load benchmark's
// world (range 2). The README states the bound these show.
std::string SmallestObjects(int objects, int locals_per_object) {
  std::string text = "{\"objects\":[";
  for (int i = 0; i < objects; ++i) {
    std::string key;
    for (int n = i; key.empty() || n != 0; n /= 62) key += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[n % 62];
    text += i ? "," : "";
    text += "{\"key\":\"" + key + "\",\"type\":\"item\"";
    if (locals_per_object > 0) {
      text += ",\"locals\":{\"int\":{";
      for (int l = 0; l < locals_per_object; ++l) {
        std::string name;
        for (int n = l; name.empty() || n != 0; n /= 62) name += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[n % 62];
        text += (l ? ",\"" : "\"") + name + "\":1";
      }
      text += "}}";
    }
    text += "}";
  }
  return text + "]}";
}

void BM_WorldMemory(benchmark::State& state) {
  const std::string text = state.range(0) == 0   ? SmallestObjects(1000000, 0)
                           : state.range(0) == 1 ? SmallestObjects(10000, 200)
                                                 : MakeWorldText(100000, 10);
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    std::unique_ptr<World> world = ParseWorld(text, "bench.json");
    const size_t after = mallinfo2().uordblks;
    state.counters["x_file"] = static_cast<double>(after - before) / static_cast<double>(text.size());
    state.counters["file_mb"] = static_cast<double>(text.size()) / 1e6;
    state.counters["world_mb"] = static_cast<double>(after - before) / 1e6;
  }
}
BENCHMARK(BM_WorldMemory)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// GetLocalInt's lookup on an object with 1,000 locals of each kind.
void BM_LocalIntLookup(benchmark::State& state) {
  World world;
  WorldObject& object = world.Create(WorldObjectType::kCreature, "bench");
  for (int i = 0; i < 1000; ++i) {
    WorldVariables::Set(object.EditLocals().ints, "nVariable_" + std::to_string(i), i);
    WorldVariables::Set(object.EditLocals().strings, "sVariable_" + std::to_string(i), std::string("x"));
  }
  const std::string name = "nVariable_637";
  for (auto _ : state) {
    const WorldObject* found = world.Find(EngineObjectId(object.id));
    if (found == nullptr) break;
    const int32_t* value = WorldVariables::Find(found->locals().ints, name);
    benchmark::DoNotOptimize(value != nullptr ? *value : 0);
  }
}
BENCHMARK(BM_LocalIntLookup);

// GetLocalInt(object, "nVariable_637") through the host's dispatch, as a
// script calls it with -world: the arguments pushed, the action run, the
// result popped.
void BM_GetLocalIntThroughDispatch(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  ScriptHostSettings settings;
  settings.Stubs = true;
  QRScriptHost host(nullptr, nullptr, settings, &output);
  World world;
  WorldActions actions(host, world, nullptr, nullptr, output);
  WorldObject& object = world.Create(WorldObjectType::kCreature, "bench");
  for (int i = 0; i < 1000; ++i) WorldVariables::Set(object.EditLocals().ints, "nVariable_" + std::to_string(i), i);
  QRScriptStack& stack = host.VM().GetStack();
  const ObjectId id = object.id;
  for (auto _ : state) {
    stack.PushString("nVariable_637");
    stack.PushObjectId(id);
    host.OnExecuteAction(host.VM(), stack, 51, 2);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_GetLocalIntThroughDispatch);

}  // namespace

BENCHMARK_MAIN();
