// Effects and shape benchmarks, through the host's dispatch as a script
// calls the actions with -world.
//
// BM_ShapeQuery's counter x_scan is the cost of GetFirstObjectInShape (a
// sphere over an area of 10,000 objects) over a linear scan of the same
// objects that only compares their distances (best of several runs each).
// BM_ApplyEffectToObject and BM_GetFirstEffect run on a creature that
// carries 1,000 effects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "best_seconds.h"
#include "script_host/engine_structures.h"
#include "script_host/script_host.h"
#include "script_host/world_actions.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"
#include "world/world.h"

namespace {

// A host with a world bound, and a creature in an area.
struct Bench {
  Bench() : host(nullptr, nullptr, Settings(), &output), actions(host, world, nullptr, nullptr, output) {
    area = world.Add(WorldKind::kArea, WorldObjectType::kNone, "area");
    creature = &world.Create(WorldObjectType::kCreature, "bench");
    creature->area = area->id;
  }
  static ScriptHostSettings Settings() {
    ScriptHostSettings settings;
    settings.Stubs = true;
    return settings;
  }
  QRScriptStack& Stack() { return host.VM().GetStack(); }

  qrl_test::CaptureOutput output;
  World world;
  QRScriptHost host;
  WorldActions actions;
  WorldObject* area = nullptr;
  WorldObject* creature = nullptr;
};

// GetFirstObjectInShape(SHAPE_SPHERE, 10.0, a location, FALSE, OBJECT_TYPE_CREATURE)
// over 10,000 objects spread over a 100 x 100 square (about 3 % of them
// inside), against a scan that compares each one's squared distance.
void BM_ShapeQuery(benchmark::State& state) {
  Bench b;
  const int objects = static_cast<int>(state.range(0));
  for (int i = 1; i < objects; ++i) {
    WorldObject& o = b.world.Create(i % 4 == 0 ? WorldObjectType::kPlaceable : WorldObjectType::kCreature, "o");
    o.area = b.area->id;
    o.position = WorldVector{static_cast<float>((i * 37) % 100), static_cast<float>((i * 53) % 100), 0.0f};
  }
  const uint32_t first = QRScriptHost::FindActionIndex("GetFirstObjectInShape");
  const auto location = std::make_shared<ScriptLocation>(b.area->id, ScriptVector{50.0f, 50.0f, 0.0f}, 0.0f);
  QRScriptStack& stack = b.Stack();
  auto query = [&] {
    stack.PushInt(1);
    stack.PushInt(0);
    stack.PushEngineStructure(location);
    stack.PushFloat(10.0f);
    stack.PushInt(4);
    b.host.OnExecuteAction(b.host.VM(), stack, first, 5);
    benchmark::DoNotOptimize(stack.PopObjectId());
  };
  auto scan = [&] {
    size_t inside = 0;
    for (const auto& o : b.world.Objects()) {
      const float dx = o->position.x - 50.0f;
      const float dy = o->position.y - 50.0f;
      const float dz = o->position.z;
      inside += o->area == b.area->id && dx * dx + dy * dy + dz * dz <= 100.0f ? 1 : 0;
    }
    benchmark::DoNotOptimize(inside);
  };
  const double query_seconds = BestSeconds(50, query);
  const double scan_seconds = BestSeconds(50, scan);
  for (auto _ : state) query();
  state.counters["x_scan"] = query_seconds / scan_seconds;
  state.counters["scan_us"] = scan_seconds * 1e6;
}
BENCHMARK(BM_ShapeQuery)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Fills the creature with `count` permanent effects.
void Carry(Bench& b, int count) {
  for (int i = 0; i < count; ++i) {
    WorldEffect effect;
    effect.serial = b.world.next_effect_serial++;
    effect.constructor = "EffectAttackIncrease";
    effect.arguments.resize(2);
    effect.type = 40;
    b.creature->effects.Add(std::move(effect));
  }
}

// ApplyEffectToObject(DURATION_TYPE_PERMANENT, EffectAttackIncrease(2, 0),
// creature); the effect is taken off again (a pop) so that the creature
// keeps its 1,000.
void BM_ApplyEffectToObject(benchmark::State& state) {
  Bench b;
  Carry(b, 1000);
  const auto effect = std::make_shared<ConstructedStructure>(
      0, "EffectAttackIncrease", std::vector<ActionValue>{ActionValue::Int(2), ActionValue::Int(0)});
  const uint32_t apply = QRScriptHost::FindActionIndex("ApplyEffectToObject");
  QRScriptStack& stack = b.Stack();
  const ObjectId id = b.creature->id;
  for (auto _ : state) {
    stack.PushFloat(0.0f);
    stack.PushObjectId(id);
    stack.PushEngineStructure(effect);
    stack.PushInt(2);
    b.host.OnExecuteAction(b.host.VM(), stack, apply, 4);
    b.creature->effects.list.pop_back();
  }
}
BENCHMARK(BM_ApplyEffectToObject);

// GetFirstEffect(creature) on a creature with 1,000 effects.
void BM_GetFirstEffect(benchmark::State& state) {
  Bench b;
  Carry(b, 1000);
  const uint32_t get_first = QRScriptHost::FindActionIndex("GetFirstEffect");
  QRScriptStack& stack = b.Stack();
  const ObjectId id = b.creature->id;
  for (auto _ : state) {
    stack.PushObjectId(id);
    b.host.OnExecuteAction(b.host.VM(), stack, get_first, 1);
    benchmark::DoNotOptimize(stack.PopEngineStructure(0));
  }
}
BENCHMARK(BM_GetFirstEffect);

}  // namespace

BENCHMARK_MAIN();
