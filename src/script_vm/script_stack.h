// script_vm/script_stack.h: the typed value stack that compiled scripts run on.
//
// Every entry is one 32-bit cell plus a one-byte type tag. Texts and engine
// structures live in side lists owned by the stack; the cell of such an entry
// holds its index in the list (its handle). Invariant: the texts belong one to
// one, in the same bottom-to-top order, to the entries whose tag carries text
// (bit 0x80 clear, 0x04 or 0x40 set), and an entry's handle is the index of
// its own text; the same holds for engine-structure entries (bit 0x80 set,
// not 0xFF) and the engine-structure list. Engine structures are shared by
// reference: copying an entry adds a reference, never copies the object.
//
// Positions are byte offsets from the bottom (STACK_ENTRY_SIZE bytes per
// entry). SP is the entry count times 4; "relative" offsets count from SP and
// are negative (-4 is the top entry). BP is a byte offset set by SaveBP.
//
// Type tags: 0x01 int, 0x02 float, 0x04 string, 0x08 object id, 0x12 the x
// component of a vector (a float), 0x40 dynamic entry (a text that converts to
// whatever type it is read as: the command-line parameters of a script), 0x80
// + t engine structure of engine type t, 0xFF saved BP. Tags are compared for
// compatibility under the mask 0xCF (bits 0x10 and 0x20 are annotations).
//
// Ints, floats and object ids live in the cells only: pushing and popping
// them never allocates once the cell arrays have grown (they keep their
// capacity across Reset).
//
// Failures raise one of the six nested exception types (all
// std::runtime_error) with a fixed message; AddSP's two argument checks raise
// std::invalid_argument. A failed operation leaves the stack usable, with its
// entries as far as the operation got. Nothing here logs. One thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_id.h"
#include "script_vm/engine_structure.h"

class QRScriptVM;

// Three floats popped and pushed as one script vector (x deepest, z on top).
struct ScriptVector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// X(name, exception type, text): the stack's error texts, each written once;
// QRScriptStack::Throw raises one.
#define QRL_STACK_ERRORS(X) \
  X(kCopyBudget, stack_overflow_exception,                 "out of stack copy budget") \
  X(kStringSpace, stack_overflow_exception,                "out of string stack space") \
  X(kStackSize, stack_overflow_exception,                  "maximum stack size exceeded") \
  X(kEngineSpace, stack_overflow_exception,                "out of engine structure stack space") \
  X(kPopEmpty, stack_underflow_exception,                  "attempted to pop entry from empty stack") \
  X(kPopWrongType, type_mismatch_exception,                "attempted to pop entry of wrong type from stack") \
  X(kInvalidStringHandle, invalid_handle_exception,        "invalid string handle") \
  X(kInvalidEngineHandle, invalid_handle_exception,        "invalid engine structure handle") \
  X(kMisalignedSavedBP, invalid_stack_exception,           "misaligned saved BP") \
  X(kSavedBPPastUnwind, invalid_stack_exception,           "saved BP restored past unwind") \
  X(kNoReturnAddress, invalid_stack_exception,             "mismatched SaveProgramCounter/RestoreProgramCounter") \
  X(kIllegalStackReference, invalid_stack_exception,       "illegal stack reference") \
  X(kIllegalDynamicHandle, invalid_handle_exception,       "illegal dynamic string stack handle") \
  X(kGetStackIntTypeMismatch, type_mismatch_exception,     "GetStackInt type mismatch") \
  X(kGetStackFloatTypeMismatch, type_mismatch_exception,   "GetStackFloat type mismatch") \
  X(kGetStackStringTypeMismatch, type_mismatch_exception,  "GetStackString type mismatch") \
  X(kGetStackObjectIdTypeMismatch, type_mismatch_exception, "GetStackObjectId type mismatch") \
  X(kGetStackEngineStructureTypeMismatch, type_mismatch_exception, "GetStackEngineStructure type mismatch") \
  X(kBaseTypeOfEngine, type_mismatch_exception,            "cannot query basic type of an engine structure") \
  X(kIllegalBaseType, type_mismatch_exception,             "illegal base type on stack") \
  X(kIncrementStackIntTypeMismatch, type_mismatch_exception, "IncrementStackInt type mismatch") \
  X(kDecrementStackIntTypeMismatch, type_mismatch_exception, "DecrementStackInt type mismatch") \
  X(kGuardZone, guard_zone_exception,                      "illegal stack reference beyond guard zone") \
  X(kCopyDownMisaligned, invalid_stack_exception,          "misaligned stack reference in CopyDownSP") \
  X(kCopyDownDestinationBounds, invalid_stack_exception,   "destination exceeds stack bounds in CopyDownSP") \
  X(kCopyDownSourceBounds, invalid_stack_exception,        "source exceeds stack bounds in CopyDownSP") \
  X(kCopyIllegalDynamicType, type_mismatch_exception,      "attempted to copy illegal type from dynamic typed stack entry") \
  X(kCopyDownDestinationString, invalid_handle_exception,  "invalid destination string handle in CopyDownSP") \
  X(kCopyDownSourceString, invalid_handle_exception,       "invalid source string handle in CopyDownSP") \
  X(kCopyDownTypeMismatch, type_mismatch_exception,        "type mismatch in CopyDownSP") \
  X(kCopyDownSourceEngine, invalid_handle_exception,       "invalid source engine handle in CopyDownSP") \
  X(kCopyDownDestinationEngine, invalid_handle_exception,  "invalid destination engine handle in CopyDownSP") \
  X(kCopyTopMisaligned, invalid_stack_exception,           "misaligned stack reference in CopyTopSP") \
  X(kCopyTopSourceString, invalid_handle_exception,        "invalid source string handle in CopyTopSP") \
  X(kCopyTopSourceEngine, invalid_handle_exception,        "invalid source engine handle in CopyTopSP") \
  X(kAppendSourceString, invalid_handle_exception,         "invalid source string handle in AppendStackContentsToStack") \
  X(kAppendSourceEngine, invalid_handle_exception,         "invalid source engine handle in AppendStackContentsToStack") \
  X(kCopyTopSourceBounds, invalid_stack_exception,         "source exceeds stack bounds in CopyTopSP") \
  X(kAppendBounds, invalid_stack_exception,                "stack range exceeds stack bounds in AppendStackContentsToStack") \
  X(kSaveMisaligned, invalid_stack_exception,              "misaligned stack reference in SaveStack") \
  X(kSaveNegativeCount, invalid_stack_exception,           "negative save count in SaveStack") \
  X(kSaveOffsetBounds, invalid_stack_exception,            "stack save offset exceeds stack bounds in SaveStack") \
  X(kSaveRangeBounds, invalid_stack_exception,             "stack save range exceeds stack bounds in SaveStack") \
  X(kDestructMisaligned, invalid_stack_exception,          "misaligned stack reference in DestructElements") \
  X(kDestructKeptBounds, invalid_stack_exception,          "kept range exceeds stack bounds in DestructElements")

enum class StackError : uint8_t {
#define QRL_STACK_ERROR_ENUM(name, type, text) name,
  QRL_STACK_ERRORS(QRL_STACK_ERROR_ENUM)
#undef QRL_STACK_ERROR_ENUM
};

class QRScriptStack {
 public:
#define QRL_STACK_EXCEPTION(name)                \
  class name : public std::runtime_error {       \
   public:                                       \
    using std::runtime_error::runtime_error;     \
  };
  QRL_STACK_EXCEPTION(invalid_stack_exception)
  QRL_STACK_EXCEPTION(type_mismatch_exception)
  QRL_STACK_EXCEPTION(invalid_handle_exception)
  QRL_STACK_EXCEPTION(stack_underflow_exception)
  QRL_STACK_EXCEPTION(guard_zone_exception)
  QRL_STACK_EXCEPTION(stack_overflow_exception)
#undef QRL_STACK_EXCEPTION

  // Raises the exception of `error` with its text (QRL_STACK_ERRORS).
  [[noreturn]] static void Throw(StackError error);

  static constexpr int32_t STACK_ENTRY_SIZE = 4;
  // The longest text an entry may hold, and the bytes that the texts of all
  // stacks together may hold (about what the 32-bit game process could
  // give them). A push or copy past either raises "out of string stack
  // space" (stack_overflow_exception) instead of taking the machine's memory.
  static constexpr uint64_t MAX_TEXT_LENGTH = 0x7FFFFFFF;
  static constexpr uint64_t TEXT_BUDGET = uint64_t{1} << 31;
  // Bytes of text held by all stacks now, and by the holders below.
  static uint64_t GetTextBytesInUse();
  // Texts a script keeps outside the stacks (its local and global variables
  // in the world) count in the same budget: Hold charges `bytes` more, or
  // raises "out of string stack space" when they do not fit; Release gives
  // back bytes that were held.
  static void HoldText(uint64_t bytes);
  static void ReleaseText(uint64_t bytes);
  // The texts and engine references that block copies (CopyTopSP,
  // CopyDownSP, AppendStackContentsToStack, SaveStack) may create between
  // two ResetCopyBudget calls: the VM resets it at the start of each
  // top-level execution, so each has its own, as it has its own instruction
  // budget. One more raises "out of stack copy budget"
  // (stack_overflow_exception). Far above what real scripts copy (the most
  // measured is 512 in one execution), low enough that a script copying and
  // dropping thousands of texts per instruction ends in well under a second
  // (the instruction budget alone would let it run for seconds).
  static constexpr uint64_t COPY_BUDGET = 4000000;
  static void ResetCopyBudget();
  // Push refuses when the stack already holds more than this many entries.
  static constexpr uint32_t MAX_STACK_ENTRIES = 0x100000;

  // Type tags.
  static constexpr uint8_t TAG_INT = 0x01;
  static constexpr uint8_t TAG_FLOAT = 0x02;
  static constexpr uint8_t TAG_STRING = 0x04;
  static constexpr uint8_t TAG_OBJECT = 0x08;
  static constexpr uint8_t TAG_VECTOR_X = 0x12;
  static constexpr uint8_t TAG_DYNAMIC = 0x40;
  static constexpr uint8_t TAG_ENGINE = 0x80;  // + engine type
  static constexpr uint8_t TAG_SAVED_BP = 0xFF;
  static constexpr uint8_t TAG_COMPARE_MASK = 0xCF;

  // Base types reported by GetBaseType.
  static constexpr int BASE_TYPE_INT = 0;
  static constexpr int BASE_TYPE_FLOAT = 1;
  static constexpr int BASE_TYPE_OBJECT = 2;
  static constexpr int BASE_TYPE_STRING = 3;

  QRScriptStack();
  ~QRScriptStack();
  // Copies every entry, text, engine reference (shared), return address,
  // guard offset and BP.
  QRScriptStack(const QRScriptStack& other);
  QRScriptStack& operator=(const QRScriptStack& other);
  QRScriptStack(QRScriptStack&& other) noexcept;
  QRScriptStack& operator=(QRScriptStack&& other) noexcept;

  // Empties every list and sets BP to 0 (the cell arrays keep their memory).
  void Reset();

  int32_t GetSP() const { return static_cast<int32_t>(count_) * STACK_ENTRY_SIZE; }
  int32_t GetBP() const { return bp_; }
  static int32_t GetStackEntrySize() { return STACK_ENTRY_SIZE; }
  uint32_t GetEntryCount() const { return count_; }
  // Bit 0x80 of the tag (true also for the saved-BP tag 0xFF).
  static bool IsEngineStructureType(uint8_t tag) { return (tag & TAG_ENGINE) != 0; }

  // ---- Pushing. Each push fails with "maximum stack size exceeded"
  // (stack_overflow_exception) when the stack already holds more than
  // MAX_STACK_ENTRIES entries.
  void Push(uint32_t cell, uint8_t tag) {
    if (count_ == capacity_) Grow();
    cells_[count_] = cell;
    tags_[count_] = tag;
    ++count_;
  }
  void PushInt(int32_t value) { Push(static_cast<uint32_t>(value), TAG_INT); }
  void PushFloat(float value) { Push(std::bit_cast<uint32_t>(value), TAG_FLOAT); }
  void PushObjectId(ObjectId id) { Push(id.value, TAG_OBJECT); }
  void PushString(const char* text);
  void PushString(std::string_view text);
  void PushString(const std::string& text) { PushString(std::string_view(text)); }
  // Takes the text over without copying it.
  void PushString(std::string&& text);
  // A dynamic entry (tag 0x40) holding `text`.
  void PushParameterString(std::string_view text);
  // (x, 0x12), (y, 0x02), (z, 0x02): z ends on top.
  void PushVector(float x, float y, float z);
  void PushVector(const ScriptVector& v) { PushVector(v.x, v.y, v.z); }
  // Appends the reference, then (its index, 0x80 + engine type). `structure`
  // must not be empty.
  void PushEngineStructure(std::shared_ptr<EngineStructure> structure);
  // Pushes (BP, 0xFF) and sets BP to the offset of that entry.
  void SaveBP();
  // Appends a subroutine return address. No limit.
  void SaveProgramCounter(uint32_t pc) { return_addresses_.push_back(pc); }

  // ---- Popping. Pops check the top offset against the guard zone.
  // The general typed pop: the top cell when its tag matches `expected` under
  // 0xCF, or the converted text of a dynamic entry (for an expected string tag
  // the handle, with the text left in the string list). Errors:
  // "attempted to pop entry from empty stack" (stack_underflow_exception),
  // "attempted to pop entry of wrong type from stack" (type_mismatch_exception).
  uint32_t Pop(uint8_t expected) {
    if (count_ >= min_pop_count_ && ((tags_[count_ - 1] ^ expected) & TAG_COMPARE_MASK) == 0) {
      return cells_[--count_];
    }
    return PopSlow(expected);
  }
  int32_t PopInt() { return static_cast<int32_t>(Pop(TAG_INT)); }
  float PopFloat() { return std::bit_cast<float>(Pop(TAG_FLOAT)); }
  ObjectId PopObjectId() { return ObjectId{Pop(TAG_OBJECT)}; }
  // A string or dynamic entry's text, removed with its entry.
  std::string PopString();
  // z, then y, then x (tag 0x02 or 0x12 for x): three plain floats also pop
  // as a vector.
  ScriptVector PopVector();
  // An engine-structure entry of `engine_type`, removed with its reference.
  std::shared_ptr<EngineStructure> PopEngineStructure(uint8_t engine_type);
  // Pops a saved BP and makes it the BP: "misaligned saved BP", "saved BP
  // restored past unwind" (invalid_stack_exception).
  void RestoreBP();
  // The last return address, removed. "mismatched SaveProgramCounter/
  // RestoreProgramCounter" (invalid_stack_exception) when there is none.
  uint32_t RestoreProgramCounter();
  size_t GetReturnAddressCount() const { return return_addresses_.size(); }
  // Removes -displacement / 4 entries from the top (the MOVSP instruction),
  // dropping their texts and engine references. std::invalid_argument
  // "displacement must be negative" / "displacement must be a multiple of
  // STACK_ENTRY_SIZE"; then as pops ("invalid string handle", "invalid engine
  // structure handle" when the side lists disagree).
  void AddSP(int32_t displacement);

  // ---- Reading in place at a relative offset ("illegal stack reference"
  // when the entry does not exist). Dynamic entries are converted.
  int32_t GetStackInt(int32_t offset) const;
  float GetStackFloat(int32_t offset) const;
  std::string GetStackString(int32_t offset) const;
  ObjectId GetStackObjectId(int32_t offset) const;
  // The text of a string or dynamic entry at `offset`, as GetStackString
  // reads it but without a copy; valid until the stack changes.
  std::string_view PeekStackString(int32_t offset) const;
  // The tag of the entry `depth` entries below the top (0: the top entry).
  // The caller makes sure that depth < GetEntryCount().
  uint8_t TagBelowTop(uint32_t depth) const { return tags_[count_ - 1 - depth]; }
  // The tags of the top n entries in the stack's order, the top one last
  // (the caller makes sure that n <= GetEntryCount()).
  const uint8_t* TopTags(uint32_t n) const { return tags_.get() + (count_ - n); }
  // Drops the top n entries, which the caller knows to carry no text and no
  // engine structure (by their tags), when no guard is set; false, and
  // nothing dropped, otherwise (AddSP then does it entry by entry).
  bool DropPlainTop(uint32_t n) {
    if (guarded_ || n > count_) return false;
    count_ -= n;
    return true;
  }
  // The cell of that entry, and the text of a string entry (tag 0x04) there:
  // null when its handle is outside the string list.
  uint32_t CellBelowTop(uint32_t depth) const { return cells_[count_ - 1 - depth]; }
  const std::string* StringBelowTop(uint32_t depth) const {
    const uint32_t handle = cells_[count_ - 1 - depth];
    return handle < strings_.size() ? &strings_[handle] : nullptr;
  }
  // The engine structure of `engine_type` at `offset`: "GetStackEngineStructure
  // type mismatch" (type_mismatch_exception) for any other entry, "invalid
  // engine structure handle" when the side list disagrees.
  const std::shared_ptr<EngineStructure>& GetStackEngineStructure(int32_t offset, uint8_t engine_type) const;

  // ---- Absolute offsets.
  // BASE_TYPE_INT, _FLOAT, _OBJECT or _STRING of the entry at `offset`.
  int GetBaseType(int32_t offset) const;
  // The int at `offset` plus / minus one (wrapping), stored and returned. A
  // dynamic entry is converted and rewritten as its decimal text.
  int32_t IncrementStackInt(int32_t offset);
  int32_t DecrementStackInt(int32_t offset);
  // The cell and tag at `offset`; false when the offset is misaligned or
  // outside the stack. Never raises (for tracing).
  bool PeekEntry(int32_t offset, uint32_t& cell, uint8_t& tag) const;
  // The stack is not empty and its top entry is not a saved BP.
  bool IsTopNotSavedBP() const { return count_ != 0 && tags_[count_ - 1] != TAG_SAVED_BP; }
  // "illegal stack reference beyond guard zone" (guard_zone_exception) when a
  // guard is set and `offset` is at or below it.
  void CheckGuardZone(int64_t offset) const {
    if (!guards_.empty() && offset <= guards_.back()) ThrowGuardZone();
  }
  // Guard offsets. The system itself never sets one; the stack honours them.
  void PushGuardOffset(int32_t offset);
  void PopGuardOffset();

  // ---- Block operations (the instruction set's copies and unwinds).
  // Copies the top size / 4 entries onto the entries starting at SP + offset
  // (or BP + offset), converting to and from dynamic entries.
  void CopyDownSP(int32_t offset, int32_t size, bool from_bp);
  // Pushes copies of the size / 4 entries starting at SP + offset (or BP +
  // offset).
  void CopyTopSP(int32_t offset, int32_t size, bool from_bp);
  // Removes `size` bytes from the top, keeping the keep_size bytes at
  // keep_offset within them; the kept entries end on top.
  void DestructElements(int32_t size, int32_t keep_offset, int32_t keep_size);
  // Appends copies of `count` entries from index `first` onto `destination`
  // (texts copied, engine references shared). A range outside this stack
  // raises "stack range exceeds stack bounds in AppendStackContentsToStack"
  // (invalid_stack_exception).
  void AppendStackContentsToStack(QRScriptStack& destination, uint32_t first, uint32_t count) const;
  // Builds the stack of a saved situation in the empty `destination`: the
  // globals_size bytes below BP, a saved BP of 0 with BP on it, then the
  // locals_size bytes below SP + locals_end.
  void SaveStack(QRScriptStack& destination, int32_t globals_size, int32_t locals_size,
                 int32_t locals_end) const;

 private:
  friend class QRScriptVM;  // the instruction loop's fast paths read the arrays

  // The side list of texts, counting its bytes against TEXT_BUDGET.
  class TextList {
   public:
    TextList() = default;
    TextList(const TextList& other);
    TextList& operator=(const TextList& other);
    TextList(TextList&& other) noexcept;
    TextList& operator=(TextList&& other) noexcept;
    ~TextList();

    size_t size() const { return texts_.size(); }
    bool empty() const { return texts_.empty(); }
    const std::string& operator[](size_t index) const { return texts_[index]; }
    void push_back(std::string_view text);
    void push_back(std::string&& text);
    // Appends a copy of the text at `index` of this list.
    void push_copy(size_t index);
    void pop_back();
    std::string take_back();
    void assign(size_t index, std::string_view text);
    void clear();

   private:
    static void Charge(uint64_t added, uint64_t removed);
    std::vector<std::string> texts_;
    uint64_t bytes_ = 0;
  };

  // Text and engine-structure properties of a tag.
  static bool CarriesText(uint8_t tag) { return (tag & 0x80) == 0 && (tag & 0x44) != 0; }
  static bool IsEngineTag(uint8_t tag) { return (tag & 0x80) != 0 && tag != TAG_SAVED_BP; }
  static bool IsDynamic(uint8_t tag) { return (tag & 0xC0) == TAG_DYNAMIC; }

  void Grow();
  void Reserve(uint32_t entries);
  void CopyFrom(const QRScriptStack& other);
  uint32_t PopSlow(uint8_t expected);
  void RemoveTop();
  bool AnySideListEntry(uint32_t first, uint32_t end) const;
  // The index of the entry at relative `offset`, or "illegal stack reference".
  uint32_t RelativeIndex(int32_t offset) const;
  uint32_t AbsoluteIndex(int32_t offset) const;
  const std::string& DynamicText(uint32_t index) const;
  uint32_t AppendText(std::string_view text);
  uint32_t AppendEngine(std::shared_ptr<EngineStructure> structure);
  void AppendCopies(QRScriptStack& destination, uint32_t first, uint32_t count, uint32_t target,
                    StackError bad_string, StackError bad_engine) const;
  // The absolute offset of a block copy's BP- or SP-relative `offset`; an
  // SP-relative one is checked against the guard zone.
  int64_t BlockOffset(int32_t offset, bool from_bp) const;
  void UpdateMinPopCount();
  [[noreturn]] static void ThrowGuardZone();

  std::vector<uint32_t> return_addresses_;
  std::unique_ptr<uint32_t[]> cells_;
  std::unique_ptr<uint8_t[]> tags_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  // A pop is allowed when count_ >= min_pop_count_: 1 without a guard (the
  // empty check), more when the guard protects the bottom entries.
  uint32_t min_pop_count_ = 1;
  bool guarded_ = false;  // the guard list is not empty
  // CopyTopSP of one entry may push without further checks while count_ is
  // below this: room in the arrays, below CopyTopSP's limit, no guard.
  uint32_t copy_limit_ = 0;
  TextList strings_;
  std::vector<std::shared_ptr<EngineStructure>> engines_;
  int32_t bp_ = 0;
  std::vector<int32_t> guards_;
};
