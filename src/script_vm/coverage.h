// script_vm/coverage.h: execution counts of scripts, for coverage reports.
//
// While a ScriptCoverage is set on a QRScriptVM (QRScriptVM::SetCoverage),
// every run counts, per script, how often the instruction at each code
// offset started and how often each conditional jump (JZ, JNZ) jumped or
// fell through. Nested runs, saved situations (deferred commands) and
// ExecuteScript'd scripts are counted like the top-level run.
//
// A script is keyed by its name (as the host named the program: a resource
// name or a file path) and the CRC-32 of its instruction bytes as loaded,
// before the parameter analysis patches them: two different scripts of one
// name keep separate counts, and one script run by several processes adds
// up. Each record keeps those bytes, so that a report can be written from
// merged count files without the scripts themselves.
//
// Count files: Save writes the records as JSON; Load reads one and merges it
// into the records held (a parent process merging the files of its
// children). Counts add; records of one key must hold the same code.
//
// Ownership: a ScriptCoverage keeps every program it has counted alive (by
// reference), so that a program's address identifies it for the run's
// lookup. Not thread-safe: one VM counts into it at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QRScriptReader;

// The counts of one script. The three count arrays have one element per
// code byte, indexed by the offset (PC) an instruction starts at.
struct ScriptCounts {
  std::string name;
  uint32_t hash = 0;           // CRC-32 of `code`
  std::vector<uint8_t> code;   // the instruction bytes as loaded
  std::vector<uint64_t> hits;  // instructions started at the offset
  std::vector<uint64_t> jumped;       // JZ / JNZ at the offset that jumped
  std::vector<uint64_t> fell_through; // ... that went on to the next instruction

  // Empty counts over `code`.
  ScriptCounts(std::string script_name, std::span<const uint8_t> script_code);
};

class ScriptCoverage {
 public:
  using Key = std::pair<std::string, uint32_t>;  // name, hash

  // The CRC-32 of code bytes, as the key uses it.
  static uint32_t HashCode(std::span<const uint8_t> code);

  // The counts of `program`, made on its first sight from its current code
  // bytes. The reference stays valid as long as this object.
  ScriptCounts& CountsFor(const std::shared_ptr<QRScriptReader>& program);

  // Adds every record of `other`; a record of a new key is copied. Raises
  // std::runtime_error when a record of the same key holds other code (two
  // scripts whose names and hashes agree), leaving this object unchanged.
  void Merge(const ScriptCoverage& other);

  // Writes every record to `path` (created or replaced). False, with the
  // reason in `error`, when the file cannot be written.
  bool Save(const std::string& path, std::string& error) const;
  // Reads a file written by Save and merges it (as Merge). False, with the
  // reason in `error`, when it cannot be read, is no count file or
  // disagrees with a record held; nothing is merged then.
  bool Load(const std::string& path, std::string& error);

  // The records in key order.
  const std::map<Key, ScriptCounts>& Scripts() const { return scripts_; }
  bool Empty() const { return scripts_.empty(); }

 private:
  std::map<Key, ScriptCounts> scripts_;
  // Programs seen, by address: the run's lookup without hashing again.
  struct Seen {
    std::shared_ptr<QRScriptReader> program;  // kept alive: its address stays its own
    ScriptCounts* counts;
  };
  std::unordered_map<const QRScriptReader*, Seen> seen_;
};
