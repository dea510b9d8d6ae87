#include "script_host/parameter_probe.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "script_host/action_prototype.h"
#include "script_host/script_host.h"
#include "script_vm/instruction.h"
#include "script_vm/opcodes.h"

namespace {

using script_vm::Instruction;
using script_vm::Opcode;
using script_vm::ValueKind;

constexpr int64_t kCell = 4;

int64_t CellsOfKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone:
      return 0;
    case ValueKind::kVector:
      return 3;
    default:
      return 1;
  }
}

// The bytes an arithmetic, logical or comparing instruction takes off the
// stack, net (what it pops less what it pushes); nullopt for a type it
// does not take.
std::optional<int64_t> OperatorEffect(const Instruction& in) {
  const script_vm::TypeInfo type = script_vm::LookupType(in.type);
  if (type.left == ValueKind::kNone || type.right == ValueKind::kNone) return std::nullopt;
  int64_t popped = (CellsOfKind(type.left) + CellsOfKind(type.right)) * kCell;
  if (type.left == ValueKind::kStruct) popped = 2 * in.operands[0];
  int64_t pushed = kCell;
  const auto opcode = static_cast<Opcode>(in.opcode);
  const bool vector_result = type.left == ValueKind::kVector || type.right == ValueKind::kVector;
  const bool arithmetic =
      opcode == Opcode::ADD || opcode == Opcode::SUB || opcode == Opcode::MUL || opcode == Opcode::DIV;
  if (vector_result && arithmetic) pushed = 3 * kCell;
  return pushed - popped;
}

class Probe {
 public:
  explicit Probe(std::span<const uint8_t> code) : code_(code) {}

  // The stack effect of the function at `entry` (the depth at its RETN),
  // recording the cells below its frame that it reads when `reads` is set.
  std::optional<int64_t> Follow(uint32_t entry, std::set<int64_t>* reads) {
    if (reads == nullptr) {
      if (auto known = effects_.find(entry); known != effects_.end()) return known->second;
      if (!in_progress_.insert(entry).second) return std::nullopt;  // recursion
    }
    std::optional<int64_t> effect = Walk(entry, reads);
    if (reads == nullptr) {
      in_progress_.erase(entry);
      effects_[entry] = effect;
    }
    return effect;
  }

  std::optional<Instruction> Decode(uint32_t pc) const {
    Instruction in;
    if (script_vm::DecodeInstruction(code_, pc, in) != script_vm::DecodeError::kNone) return std::nullopt;
    return in;
  }

  std::optional<uint32_t> Target(const Instruction& in) const {
    const int64_t target = int64_t{in.pc} + static_cast<int32_t>(in.operands[0]);
    if (target < 0 || target >= static_cast<int64_t>(code_.size())) return std::nullopt;
    return static_cast<uint32_t>(target);
  }

 private:
  std::optional<int64_t> Walk(uint32_t entry, std::set<int64_t>* reads) {
    std::set<uint32_t> seen;  // pcs already reached
    std::vector<std::pair<uint32_t, int64_t>> pending = {{entry, 0}};
    std::optional<int64_t> result;
    const auto read = [&](int64_t offset, int64_t size) {
      if (reads == nullptr) return;
      for (int64_t at = offset; at < offset + size && at < 0; at += kCell) reads->insert(at);
    };
    while (!pending.empty()) {
      auto [pc, depth] = pending.back();
      pending.pop_back();
      for (;;) {
        if (!seen.insert(pc).second) break;
        if (++steps_ > kMaxSteps) return std::nullopt;
        const std::optional<Instruction> decoded = Decode(pc);
        if (!decoded) return std::nullopt;
        const Instruction& in = *decoded;
        const uint32_t next = pc + in.length;
        const auto opcode = static_cast<Opcode>(in.opcode);
        switch (opcode) {
          case Opcode::RSADD:
          case Opcode::CONST:
          case Opcode::SAVEBP:
            depth += kCell;
            break;
          case Opcode::CPTOPSP:
            read(depth + static_cast<int32_t>(in.operands[0]), in.operands[1]);
            depth += in.operands[1];
            break;
          case Opcode::CPTOPBP:
            depth += in.operands[1];
            break;
          case Opcode::INCISP:
          case Opcode::DECISP:
            read(depth + static_cast<int32_t>(in.operands[0]), kCell);
            break;
          case Opcode::MOVSP:
            depth += static_cast<int32_t>(in.operands[0]);
            break;
          case Opcode::RESTOREBP:
            depth -= kCell;
            break;
          case Opcode::DESTRUCT:
            depth -= in.operands[0] - in.operands[2];
            break;
          case Opcode::ACTION: {
            if (in.operands[0] >= QRScriptHost::ACTION_COUNT) return std::nullopt;
            const ActionPrototype& prototype = QRScriptHost::Prototype(static_cast<uint32_t>(in.operands[0]));
            depth += (int64_t{CellCount(prototype.return_type)} -
                      int64_t{prototype.CellsOf(static_cast<uint32_t>(in.operands[1]))}) * kCell;
            break;
          }
          case Opcode::LOGAND: case Opcode::LOGOR: case Opcode::INCOR: case Opcode::EXCOR:
          case Opcode::BOOLAND: case Opcode::EQUAL: case Opcode::NEQUAL: case Opcode::GEQ:
          case Opcode::GT: case Opcode::LT: case Opcode::LEQ: case Opcode::SHLEFT:
          case Opcode::SHRIGHT: case Opcode::USHRIGHT: case Opcode::ADD: case Opcode::SUB:
          case Opcode::MUL: case Opcode::DIV: case Opcode::MOD: {
            const std::optional<int64_t> effect = OperatorEffect(in);
            if (!effect) return std::nullopt;
            depth += *effect;
            break;
          }
          case Opcode::JSR: {
            const std::optional<uint32_t> target = Target(in);
            if (!target) return std::nullopt;
            const std::optional<int64_t> effect = Follow(*target, nullptr);
            if (!effect) return std::nullopt;
            depth += *effect;
            break;
          }
          case Opcode::JMP: {
            const std::optional<uint32_t> target = Target(in);
            if (!target) return std::nullopt;
            pc = *target;
            continue;
          }
          case Opcode::JZ:
          case Opcode::JNZ: {
            const std::optional<uint32_t> target = Target(in);
            if (!target) return std::nullopt;
            depth -= kCell;
            pending.emplace_back(*target, depth);
            break;
          }
          case Opcode::RETN:
            if (!result) result = depth;
            break;
          default:  // no effect on the depth: copies down, NOT, NEG, COMP, the BP forms, NOP, STORE_STATE
            break;
        }
        if (opcode == Opcode::RETN) break;
        if (depth % kCell != 0) return std::nullopt;
        pc = next;
      }
    }
    return result;
  }

  // Far more than any real script takes: every instruction of the code a
  // few times over.
  static constexpr size_t kMaxSteps = 1'000'000;

  std::span<const uint8_t> code_;
  std::map<uint32_t, std::optional<int64_t>> effects_;
  std::set<uint32_t> in_progress_;
  size_t steps_ = 0;
};

}  // namespace

uint32_t ParametersReadBelowMainFrame(std::span<const uint8_t> code) {
  Probe probe(code);
  // The entry: RSADD of the return value (a StartingConditional), then JSR.
  uint32_t pc = 0;
  std::optional<Instruction> in = probe.Decode(pc);
  while (in && in->opcode == static_cast<uint8_t>(Opcode::RSADD)) in = probe.Decode(pc += in->length);
  if (!in || in->opcode != static_cast<uint8_t>(Opcode::JSR)) return 0;
  std::optional<uint32_t> main = probe.Target(*in);
  if (!main) return 0;
  // A globals function: main is the JSR after its SAVEBP.
  bool saved_bp = false;
  for (pc = *main; (in = probe.Decode(pc)) && in->opcode != static_cast<uint8_t>(Opcode::RETN); pc += in->length) {
    if (in->opcode == static_cast<uint8_t>(Opcode::SAVEBP)) saved_bp = true;
    if (saved_bp && in->opcode == static_cast<uint8_t>(Opcode::JSR)) {
      main = probe.Target(*in);
      break;
    }
  }
  if (!main) return 0;
  // What main read before a place the probe cannot follow still counts.
  std::set<int64_t> reads;
  probe.Follow(*main, &reads);
  if (reads.empty()) return 0;
  // The parameters lie right below the frame, the first on top: the deepest
  // cell read is the last parameter the script takes.
  return static_cast<uint32_t>(-*reads.begin() / kCell);
}
