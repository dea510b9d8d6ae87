// script_vm/script_stack.cpp: QRScriptStack.
#include "platform/winrt.h"
#include "script_vm/script_stack.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Stack = QRScriptStack;

// Written into cells that CopyTopSP and AppendStackContentsToStack have made part of the stack but
// not yet filled. Their tags are 0 meanwhile, so a copy that throws halfway leaves no stray tag
// claiming a text or an engine reference.
constexpr uint32_t kFiller = 0xCDCDCDCDu;
// Handles are 32-bit: a side list this long refuses another text.
constexpr size_t kMaxSideListEntries = 0xFFFFFFFFu;

// A dynamic entry's text read as a number: the runtime's own conversions, the
// same ones the string actions use, so a text converts alike on every path.
int32_t TextToInt(const std::string& text) { return platform::winrt::atoi(text.c_str()); }

// Cells are 32 bits wide and hold a float by its bit pattern, moved in and out with std::bit_cast,
// so the layout of float has to be fixed.
static_assert(std::numeric_limits<float>::is_iec559, "floats must be IEEE single precision");

// atof rounded to single precision (IEEE rounding: out-of-range values
// become infinities).
float TextToFloat(const std::string& text) { return static_cast<float>(platform::winrt::atof(text.c_str())); }

// The unsigned 64-bit base-10 conversion, low 32 bits.
ObjectId TextToObjectId(const std::string& text) {
  // The cast keeps the low 32 bits of the 64-bit result: "4294967297" (2^32 + 1) gives object id
  // 1.
  return ObjectId{static_cast<uint32_t>(platform::winrt::strtoui64(text.c_str(), nullptr, 10))};
}

// The longest result, "-2147483648", takes 11 characters and the terminator, well inside the
// buffer.
std::string IntToText(int32_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

// "%g" as the Windows runtime writes it (three exponent digits).
std::string FloatToText(float value) { return platform::winrt::format_g(value); }

// Reinterprets the bits, no numeric conversion: cell 0x3F800000 is 1.0f. PushVector does the
// reverse.
float CellToFloat(uint32_t cell) { return std::bit_cast<float>(cell); }

}  // namespace

// ---- Texts and their budget

namespace {
// Bytes of text held by every stack of the process (one thread).
uint64_t g_text_bytes = 0;
}  // namespace

// One total for the process: the texts in every TextList plus whatever was reserved through
// HoldText.
uint64_t QRScriptStack::GetTextBytesInUse() { return g_text_bytes; }

// Reserves budget for text kept outside a TextList. The test subtracts from the budget instead of
// adding to the total, so a huge `bytes` cannot wrap past it. A refused request leaves the total
// unchanged.
void QRScriptStack::HoldText(uint64_t bytes) {
  if (bytes > TEXT_BUDGET - g_text_bytes) Throw(StackError::kStringSpace);
  g_text_bytes += bytes;
}

// Must be given the same count that HoldText accepted. The total is unsigned, so returning more
// than was held would wrap it to a huge number and every later charge would be refused.
void QRScriptStack::ReleaseText(uint64_t bytes) { g_text_bytes -= bytes; }

// ---- The copy budget

namespace {
// Texts and engine references that block copies made since the last
// ResetCopyBudget (one thread; one top-level execution at a time).
uint64_t g_copied_entries = 0;

// One more text or engine reference copied by a block copy.
void ChargeCopy() {
  // Counts before testing, so exactly COPY_BUDGET copies pass and the next one throws. The count
  // stays above the limit afterwards, and further charges keep failing until ResetCopyBudget.
  if (++g_copied_entries > QRScriptStack::COPY_BUDGET) {
    QRScriptStack::Throw(StackError::kCopyBudget);
  }
}
}  // namespace

// Turns an error code into its exception. Each row of QRL_STACK_ERRORS supplies the code, the
// exception class and the message, so a new error needs a new row and no new case here.
void QRScriptStack::Throw(StackError error) {
  switch (error) {
#define QRL_STACK_ERROR_THROW(name, type, text) \
  case StackError::name:                        \
    throw type(text);
    QRL_STACK_ERRORS(QRL_STACK_ERROR_THROW)
#undef QRL_STACK_ERROR_THROW
  }
  // Reached only by a value that no row of the table lists.
  throw std::logic_error("unknown stack error");
}

// Must run at the start of each top-level execution and not of a nested one, or the nested run
// would hand its caller a fresh budget.
void QRScriptStack::ResetCopyBudget() { g_copied_entries = 0; }

// Refuses a change that makes a text too long or the texts too many bytes.
void QRScriptStack::TextList::Charge(uint64_t added, uint64_t removed) {
  // `removed` is the size of the text being replaced, which the total still contains. Replacing
  // 100 bytes by 105 therefore needs just 5 bytes of free budget. Nothing is changed here: callers
  // charge first, then modify the list, then update both counters.
  if (added > MAX_TEXT_LENGTH || g_text_bytes - removed + added > TEXT_BUDGET) {
    Throw(StackError::kStringSpace);
  }
}

// A copy duplicates the bytes, so the whole list is charged again. The counters are touched only
// after the vector copy: if that throws, no destructor runs for this object and the total is still
// right. Single lengths need no test, since each text passed one on entering `other`.
QRScriptStack::TextList::TextList(const TextList& other) {
  if (g_text_bytes + other.bytes_ > TEXT_BUDGET) Throw(StackError::kStringSpace);
  texts_ = other.texts_;
  bytes_ = other.bytes_;
  g_text_bytes += bytes_;
}

QRScriptStack::TextList& QRScriptStack::TextList::operator=(const TextList& other) {
  if (this != &other) {
    // This list's own bytes are about to go, so they are taken off before the budget test.
    if (g_text_bytes - bytes_ + other.bytes_ > TEXT_BUDGET) Throw(StackError::kStringSpace);
    texts_ = other.texts_;
    g_text_bytes = g_text_bytes - bytes_ + other.bytes_;
    bytes_ = other.bytes_;
  }
  return *this;
}

// The bytes change owner and the process total stays as it is. `other` must drop to zero bytes, or
// its destructor would subtract the same bytes a second time.
QRScriptStack::TextList::TextList(TextList&& other) noexcept : texts_(std::move(other.texts_)), bytes_(other.bytes_) {
  other.texts_.clear();
  other.bytes_ = 0;
}

QRScriptStack::TextList& QRScriptStack::TextList::operator=(TextList&& other) noexcept {
  if (this != &other) {
    // The old texts of this list die here, so their bytes leave the total. The bytes taken from
    // `other` are already counted in it.
    g_text_bytes -= bytes_;
    texts_ = std::move(other.texts_);
    bytes_ = other.bytes_;
    other.texts_.clear();
    other.bytes_ = 0;
  }
  return *this;
}

QRScriptStack::TextList::~TextList() { g_text_bytes -= bytes_; }

void QRScriptStack::TextList::push_back(std::string_view text) {
  Charge(text.size(), 0);
  texts_.emplace_back(text);
  bytes_ += text.size();
  g_text_bytes += text.size();
}

void QRScriptStack::TextList::push_back(std::string&& text) {
  Charge(text.size(), 0);
  // Read before the move, because the moved-from string no longer tells its length.
  const uint64_t size = text.size();
  texts_.push_back(std::move(text));
  bytes_ += size;
  g_text_bytes += size;
}

// Appends a copy of a text of this same list, as AppendCopies needs when a stack copies onto
// itself. `index` must be valid, since there is no check here.
void QRScriptStack::TextList::push_copy(size_t index) {
  Charge(texts_[index].size(), 0);
  // Room first, so that the text copied from stays where it is.
  if (texts_.size() == texts_.capacity()) texts_.reserve(texts_.size() * 2 + 8);
  texts_.push_back(texts_[index]);
  bytes_ += texts_.back().size();
  g_text_bytes += texts_.back().size();
}

void QRScriptStack::TextList::pop_back() {
  // The size has to be read while the text still exists. The list must not be empty; callers test
  // that together with the handle.
  bytes_ -= texts_.back().size();
  g_text_bytes -= texts_.back().size();
  texts_.pop_back();
}

std::string QRScriptStack::TextList::take_back() {
  std::string text = std::move(texts_.back());
  pop_back();  // the moved-from text is empty: count the bytes it had
  bytes_ -= text.size();
  g_text_bytes -= text.size();
  return text;
}

void QRScriptStack::TextList::assign(size_t index, std::string_view text) {
  // Kept because the assignment below overwrites it. Both counters subtract the old size before
  // adding the new one, and neither can drop below zero, as the old size is part of each.
  const uint64_t old_size = texts_[index].size();
  Charge(text.size(), old_size);
  texts_[index].assign(text.data(), text.size());
  bytes_ = bytes_ - old_size + text.size();
  g_text_bytes = g_text_bytes - old_size + text.size();
}

void QRScriptStack::TextList::clear() {
  texts_.clear();
  g_text_bytes -= bytes_;
  bytes_ = 0;
}

// ---- Construction

QRScriptStack::QRScriptStack() = default;
QRScriptStack::~QRScriptStack() = default;

QRScriptStack::QRScriptStack(const QRScriptStack& other) { CopyFrom(other); }

QRScriptStack& QRScriptStack::operator=(const QRScriptStack& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Takes over the arrays and side lists without copying, so handles in the cells keep their meaning
// and no budget is charged. The cached limits can be taken as they are because the capacity and
// guards they derive from come along.
QRScriptStack::QRScriptStack(QRScriptStack&& other) noexcept
    : return_addresses_(std::move(other.return_addresses_)),
      cells_(std::move(other.cells_)),
      tags_(std::move(other.tags_)),
      count_(other.count_),
      capacity_(other.capacity_),
      min_pop_count_(other.min_pop_count_),
      guarded_(other.guarded_),
      copy_limit_(other.copy_limit_),
      strings_(std::move(other.strings_)),
      engines_(std::move(other.engines_)),
      bp_(other.bp_),
      guards_(std::move(other.guards_)) {
  // Leaves `other` as an empty stack without storage. Its cached limits must be recomputed last,
  // once capacity and guards are cleared, or they would still describe the array that has moved
  // away.
  other.count_ = 0;
  other.capacity_ = 0;
  other.bp_ = 0;
  other.guards_.clear();
  other.UpdateMinPopCount();
}

QRScriptStack& QRScriptStack::operator=(QRScriptStack&& other) noexcept {
  if (this != &other) {
    return_addresses_ = std::move(other.return_addresses_);
    cells_ = std::move(other.cells_);
    tags_ = std::move(other.tags_);
    count_ = other.count_;
    capacity_ = other.capacity_;
    strings_ = std::move(other.strings_);
    engines_ = std::move(other.engines_);
    bp_ = other.bp_;
    guards_ = std::move(other.guards_);
    // Depends on the new capacity_ and guards_, so it has to follow both assignments.
    UpdateMinPopCount();
    other.count_ = 0;
    other.capacity_ = 0;
    other.bp_ = 0;
    other.guards_.clear();
    other.UpdateMinPopCount();
  }
  return *this;
}

void QRScriptStack::CopyFrom(const QRScriptStack& other) {
  return_addresses_ = other.return_addresses_;
  if (capacity_ < other.count_) {
    cells_.reset();
    tags_.reset();
    capacity_ = 0;
    Reserve(other.count_);
  }
  if (other.count_ != 0) {
    std::memcpy(cells_.get(), other.cells_.get(), other.count_ * sizeof(uint32_t));
    std::memcpy(tags_.get(), other.tags_.get(), other.count_);
  }
  count_ = other.count_;
  // The side lists are copied whole and in order, so a handle in a copied cell names the same
  // position in this stack's own list. Texts are duplicated and charged to the budget; engine
  // structures are shared by reference.
  strings_ = other.strings_;
  engines_ = other.engines_;
  bp_ = other.bp_;
  guards_ = other.guards_;
  UpdateMinPopCount();
}

// Empties the stack but keeps its arrays and capacity, so the next run can push without
// allocating. The texts go back to the budget through strings_.clear(); the copy budget is left
// alone.
void QRScriptStack::Reset() {
  return_addresses_.clear();
  count_ = 0;
  strings_.clear();
  engines_.clear();
  bp_ = 0;
  guards_.clear();
  UpdateMinPopCount();
}

// ---- Storage

void QRScriptStack::Grow() {
  if (count_ > MAX_STACK_ENTRIES) Throw(StackError::kStackSize);
  Reserve(count_ + 1);
}

// Makes room for `entries` entries in all. Capacity never passes the deepest
// stack (MAX_STACK_ENTRIES + 1), so a full array means the limit is reached.
void QRScriptStack::Reserve(uint32_t entries) {
  if (entries <= capacity_) return;
  if (entries > MAX_STACK_ENTRIES + 1) Throw(StackError::kStackSize);
  // Doubles, with a floor of 64 entries: capacity 0 grows to 64, and 64 entries plus one to 128.
  // The clamp raises the result when one block needs more than double, and stops it at the deepest
  // stack.
  uint32_t capacity = std::max<uint32_t>(capacity_ * 2, 64);
  capacity = std::clamp(capacity, entries, MAX_STACK_ENTRIES + 1);
  auto cells = std::make_unique_for_overwrite<uint32_t[]>(capacity);
  auto tags = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (count_ != 0) {
    std::memcpy(cells.get(), cells_.get(), count_ * sizeof(uint32_t));
    std::memcpy(tags.get(), tags_.get(), count_);
  }
  // The new arrays replace the old ones only after both allocations and copies succeeded, so a
  // failed allocation leaves the stack as it was.
  cells_ = std::move(cells);
  tags_ = std::move(tags);
  capacity_ = capacity;
  // copy_limit_ is derived from the capacity and would be stale without this.
  UpdateMinPopCount();
}

// Returns the handle of the new text, its index in strings_. Callers must push an entry with this
// handle at once or take the text back: popping requires the top text entry to own the last text
// of the list.
uint32_t QRScriptStack::AppendText(std::string_view text) {
  if (strings_.size() >= kMaxSideListEntries) Throw(StackError::kStringSpace);
  strings_.push_back(text);
  return static_cast<uint32_t>(strings_.size() - 1);
}

uint32_t QRScriptStack::AppendEngine(std::shared_ptr<EngineStructure> structure) {
  if (engines_.size() >= kMaxSideListEntries) Throw(StackError::kEngineSpace);
  engines_.push_back(std::move(structure));
  return static_cast<uint32_t>(engines_.size() - 1);
}

// ---- Pushing

void QRScriptStack::PushString(const char* text) { PushString(std::string_view(text)); }

// The text goes in first because the entry needs its handle. If Push then throws, for example at
// the size limit, the text is removed again; an orphan at the end of strings_ would make every
// later pop of a text fail with kInvalidStringHandle.
void QRScriptStack::PushString(std::string_view text) {
  const uint32_t handle = AppendText(text);
  try {
    Push(handle, TAG_STRING);
  } catch (...) {
    strings_.pop_back();
    throw;
  }
}

// As above, but the string is moved into the list. The list length is tested before the move, so a
// full list leaves the caller's string intact.
void QRScriptStack::PushString(std::string&& text) {
  if (strings_.size() >= kMaxSideListEntries) Throw(StackError::kStringSpace);
  strings_.push_back(std::move(text));
  try {
    Push(static_cast<uint32_t>(strings_.size() - 1), TAG_STRING);
  } catch (...) {
    strings_.pop_back();
    throw;
  }
}

// Pushes a text whose type stays open. Whoever reads the entry decides: popped as an int, "42"
// gives 42; popped as a string it is the text itself.
void QRScriptStack::PushParameterString(std::string_view text) {
  const uint32_t handle = AppendText(text);
  try {
    Push(handle, TAG_DYNAMIC);
  } catch (...) {
    strings_.pop_back();
    throw;
  }
}

// x goes in first and z ends on top, the order PopVector undoes. Only the x entry carries the
// vector tag, so y and z can be read as plain floats.
void QRScriptStack::PushVector(float x, float y, float z) {
  Push(std::bit_cast<uint32_t>(x), TAG_VECTOR_X);
  Push(std::bit_cast<uint32_t>(y), TAG_FLOAT);
  Push(std::bit_cast<uint32_t>(z), TAG_FLOAT);
}

void QRScriptStack::PushEngineStructure(std::shared_ptr<EngineStructure> structure) {
  assert(structure);
  // Taken before the move below empties the pointer. The low seven bits of the tag carry the
  // engine type, which is why tags with bit 0x80 must be told apart before any test of a type
  // flag.
  const uint8_t tag = static_cast<uint8_t>(TAG_ENGINE | (structure->GetEngineType() & 0x7F));
  const uint32_t handle = AppendEngine(std::move(structure));
  try {
    Push(handle, tag);
  } catch (...) {
    engines_.pop_back();
    throw;
  }
}

void QRScriptStack::SaveBP() {
  Push(static_cast<uint32_t>(bp_), TAG_SAVED_BP);
  // BP becomes the offset of the entry just pushed. With three entries SP is 12; after the push it
  // is 16 and BP is 12, so globals sit at negative offsets from BP and the old BP at offset 0.
  bp_ = GetSP() - STACK_ENTRY_SIZE;
}

// ---- Popping

uint32_t QRScriptStack::PopSlow(uint8_t expected) {
  if (count_ == 0) Throw(StackError::kPopEmpty);
  CheckGuardZone(GetSP() - STACK_ENTRY_SIZE);
  const uint32_t top = count_ - 1;
  const uint8_t tag = tags_[top];
  const uint32_t cell = cells_[top];
  if (((tag ^ expected) & TAG_COMPARE_MASK) == 0) {
    --count_;
    return cell;
  }
  // Engine tags take no part in conversion, on either side, because their low bits are a type
  // number and not flags. Anything else that mismatches must be a dynamic entry.
  if ((tag & 0x80) != 0 || (expected & 0x80) != 0 || (tag & TAG_DYNAMIC) == 0) {
    Throw(StackError::kPopWrongType);
  }
  uint32_t result;
  if (expected & TAG_INT) {
    result = static_cast<uint32_t>(TextToInt(DynamicText(cell)));
  } else if (expected & TAG_FLOAT) {
    result = std::bit_cast<uint32_t>(TextToFloat(DynamicText(cell)));
  } else if (expected & TAG_STRING) {
    result = cell;
  } else if (expected & TAG_OBJECT) {
    result = TextToObjectId(DynamicText(cell)).value;
  } else {
    Throw(StackError::kPopWrongType);
  }
  // A converted text is used up, so it leaves the side list with its entry. It must be the last
  // one, since removing any other would shift the handles of the texts after it.
  if ((expected & TAG_STRING) == 0) {
    if (strings_.empty() || cell != strings_.size() - 1) Throw(StackError::kInvalidStringHandle);
    strings_.pop_back();
  }
  --count_;
  return result;
}

std::string QRScriptStack::PopString() {
  const uint32_t handle = Pop(TAG_STRING);
  // The popped entry must own the last text, which keeps entries and strings_ in step. The text is
  // then moved out and its bytes leave the budget.
  if (strings_.empty() || handle != strings_.size() - 1) Throw(StackError::kInvalidStringHandle);
  return strings_.take_back();
}

ScriptVector QRScriptStack::PopVector() {
  ScriptVector v;
  v.z = PopFloat();
  v.y = PopFloat();
  v.x = CellToFloat(Pop(TAG_VECTOR_X));
  return v;
}

// Every check comes before the first change, so a refused pop leaves the stack as it was. The
// engine type must match exactly; there is no conversion for engine structures.
std::shared_ptr<EngineStructure> QRScriptStack::PopEngineStructure(uint8_t engine_type) {
  if (count_ == 0) Throw(StackError::kPopEmpty);
  CheckGuardZone(GetSP() - STACK_ENTRY_SIZE);
  const uint8_t tag = tags_[count_ - 1];
  if (!IsEngineTag(tag) || tag != (TAG_ENGINE | (engine_type & 0x7F))) {
    Throw(StackError::kPopWrongType);
  }
  if (engines_.empty() || cells_[count_ - 1] != engines_.size() - 1) {
    Throw(StackError::kInvalidEngineHandle);
  }
  std::shared_ptr<EngineStructure> structure = std::move(engines_.back());
  engines_.pop_back();
  --count_;
  return structure;
}

// Undoes SaveBP. SP is read after the pop, so the saved value may at most equal the offset where
// the saved entry itself was.
void QRScriptStack::RestoreBP() {
  const int32_t saved = static_cast<int32_t>(Pop(TAG_SAVED_BP));
  if (saved % STACK_ENTRY_SIZE != 0) Throw(StackError::kMisalignedSavedBP);
  if (saved > GetSP()) Throw(StackError::kSavedBPPastUnwind);
  bp_ = saved;
}

// Return addresses live in a vector of their own, apart from the entries, so no stack operation of
// a script can overwrite them.
uint32_t QRScriptStack::RestoreProgramCounter() {
  if (return_addresses_.empty()) {
    Throw(StackError::kNoReturnAddress);
  }
  const uint32_t pc = return_addresses_.back();
  return_addresses_.pop_back();
  return pc;
}

// Removes the top entry with its text or engine reference, which must be the
// last of its side list.
void QRScriptStack::RemoveTop() {
  if (count_ == 0) Throw(StackError::kPopEmpty);
  CheckGuardZone(GetSP() - STACK_ENTRY_SIZE);
  const uint32_t top = count_ - 1;
  const uint8_t tag = tags_[top];
  if (IsEngineTag(tag)) {
    if (engines_.empty() || cells_[top] != engines_.size() - 1) {
      Throw(StackError::kInvalidEngineHandle);
    }
    engines_.pop_back();
  } else if (CarriesText(tag)) {
    if (strings_.empty() || cells_[top] != strings_.size() - 1) Throw(StackError::kInvalidStringHandle);
    strings_.pop_back();
  }
  count_ = top;
}

// Drops entries: -12 removes three. Zero is allowed and removes nothing.
void QRScriptStack::AddSP(int32_t displacement) {
  if (displacement > 0) throw std::invalid_argument("displacement must be negative");
  if (displacement % STACK_ENTRY_SIZE != 0) {
    throw std::invalid_argument("displacement must be a multiple of STACK_ENTRY_SIZE");
  }
  // Widened before negating, because the smallest int32 has no positive counterpart in 32 bits.
  const int64_t removed = -int64_t{displacement} / STACK_ENTRY_SIZE;
  // Entries without texts or engine structures go at once.
  if (!guarded_ && removed <= count_ && !AnySideListEntry(count_ - static_cast<uint32_t>(removed), count_)) {
    count_ -= static_cast<uint32_t>(removed);
    return;
  }
  // The slow way checks the guard zone and the side lists for each entry. It also handles a
  // request for more entries than exist: those present are removed one by one, then RemoveTop
  // throws kPopEmpty.
  for (int64_t n = removed; n > 0; --n) RemoveTop();
}

// Whether an entry in [first, end) holds a text or an engine structure.
bool QRScriptStack::AnySideListEntry(uint32_t first, uint32_t end) const {
  // With both side lists empty no entry can hold a valid handle, so the scan is skipped.
  if (strings_.empty() && engines_.empty()) return false;
  // Without an early exit the loop runs on whole vectors of tags.
  uint8_t any = 0;
  for (uint32_t i = first; i < end; ++i) {
    const uint8_t tag = tags_[i];
    any |= static_cast<uint8_t>((CarriesText(tag) ? 1 : 0) | (IsEngineTag(tag) ? 1 : 0));
  }
  return any != 0;
}

// ---- Reading in place

uint32_t QRScriptStack::RelativeIndex(int32_t offset) const {
  const int64_t index = (int64_t{GetSP()} + offset) / STACK_ENTRY_SIZE;
  if (index < 0 || index >= count_) Throw(StackError::kIllegalStackReference);
  return static_cast<uint32_t>(index);
}

// As RelativeIndex, but counted from the bottom of the stack: offset 8 is entry 2.
uint32_t QRScriptStack::AbsoluteIndex(int32_t offset) const {
  const int64_t index = int64_t{offset} / STACK_ENTRY_SIZE;
  if (index < 0 || index >= count_) Throw(StackError::kIllegalStackReference);
  return static_cast<uint32_t>(index);
}

// The reference points into strings_, so it must not be kept across a push or pop of a text.
const std::string& QRScriptStack::DynamicText(uint32_t handle) const {
  if (handle >= strings_.size()) Throw(StackError::kIllegalDynamicHandle);
  return strings_[handle];
}


int32_t QRScriptStack::GetStackInt(int32_t offset) const {
  const uint32_t index = RelativeIndex(offset);
  const uint8_t tag = tags_[index];
  // Tested first because the low bits of an engine tag are the engine type and could look like the
  // flags below. A dynamic entry is converted on each read and keeps its text.
  if ((tag & 0x80) == 0) {
    if (tag & TAG_DYNAMIC) return TextToInt(DynamicText(cells_[index]));
    if (tag & TAG_INT) return static_cast<int32_t>(cells_[index]);
  }
  Throw(StackError::kGetStackIntTypeMismatch);
}

float QRScriptStack::GetStackFloat(int32_t offset) const {
  const uint32_t index = RelativeIndex(offset);
  const uint8_t tag = tags_[index];
  if ((tag & 0x80) == 0) {
    if (tag & TAG_DYNAMIC) return TextToFloat(DynamicText(cells_[index]));
    if (tag & TAG_FLOAT) return CellToFloat(cells_[index]);
  }
  Throw(StackError::kGetStackFloatTypeMismatch);
}

std::string QRScriptStack::GetStackString(int32_t offset) const { return std::string(PeekStackString(offset)); }

// The view points into the side list and is valid only until that text changes or the list grows
// or shrinks. GetStackString returns a copy for callers that need it longer.
std::string_view QRScriptStack::PeekStackString(int32_t offset) const {
  const uint32_t index = RelativeIndex(offset);
  const uint8_t tag = tags_[index];
  if ((tag & 0x80) == 0) {
    if (tag & TAG_DYNAMIC) return DynamicText(cells_[index]);
    if (tag & TAG_STRING) {
      if (cells_[index] >= strings_.size()) Throw(StackError::kInvalidStringHandle);
      return strings_[cells_[index]];
    }
  }
  Throw(StackError::kGetStackStringTypeMismatch);
}

ObjectId QRScriptStack::GetStackObjectId(int32_t offset) const {
  const uint32_t index = RelativeIndex(offset);
  const uint8_t tag = tags_[index];
  if ((tag & 0x80) == 0) {
    if (tag & TAG_DYNAMIC) return TextToObjectId(DynamicText(cells_[index]));
    if (tag & TAG_OBJECT) return ObjectId{cells_[index]};
  }
  Throw(StackError::kGetStackObjectIdTypeMismatch);
}

// Returns a reference to the list's own pointer; copy it before pushing or popping an engine
// structure, which may move or destroy the element.
const std::shared_ptr<EngineStructure>& QRScriptStack::GetStackEngineStructure(int32_t offset,
                                                                               uint8_t engine_type) const {
  const uint32_t index = RelativeIndex(offset);
  const uint8_t tag = tags_[index];
  if (!IsEngineTag(tag) || tag != (TAG_ENGINE | (engine_type & 0x7F))) {
    Throw(StackError::kGetStackEngineStructureTypeMismatch);
  }
  if (cells_[index] >= engines_.size()) Throw(StackError::kInvalidEngineHandle);
  return engines_[cells_[index]];
}

// ---- Absolute offsets

int QRScriptStack::GetBaseType(int32_t offset) const {
  const uint8_t tag = tags_[AbsoluteIndex(offset)];
  if (tag & 0x80) Throw(StackError::kBaseTypeOfEngine);
  if (tag & TAG_INT) return BASE_TYPE_INT;
  if (tag & TAG_FLOAT) return BASE_TYPE_FLOAT;
  if (tag & TAG_OBJECT) return BASE_TYPE_OBJECT;
  // A dynamic entry reports itself as a string, since its value is held as text.
  if (tag & (TAG_STRING | TAG_DYNAMIC)) return BASE_TYPE_STRING;
  Throw(StackError::kIllegalBaseType);
}

int32_t QRScriptStack::IncrementStackInt(int32_t offset) {
  const uint32_t index = AbsoluteIndex(offset);
  const uint8_t tag = tags_[index];
  if (tag == TAG_DYNAMIC) {
    // Added as unsigned so that 2147483647 wraps to -2147483648 instead of overflowing a signed
    // int. The result is written back as text, so the entry stays dynamic and "7" becomes "8".
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(TextToInt(DynamicText(cells_[index]))) + 1u);
    strings_.assign(cells_[index], IntToText(value));
    return value;
  }
  if ((tag & TAG_INT) == 0) Throw(StackError::kIncrementStackIntTypeMismatch);
  return static_cast<int32_t>(++cells_[index]);
}

int32_t QRScriptStack::DecrementStackInt(int32_t offset) {
  const uint32_t index = AbsoluteIndex(offset);
  const uint8_t tag = tags_[index];
  if (tag == TAG_DYNAMIC) {
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(TextToInt(DynamicText(cells_[index]))) - 1u);
    strings_.assign(cells_[index], IntToText(value));
    return value;
  }
  if ((tag & TAG_INT) == 0) Throw(StackError::kDecrementStackIntTypeMismatch);
  return static_cast<int32_t>(--cells_[index]);
}

// The variant that reports failure instead of throwing: a negative, misaligned or too high offset
// gives false and leaves `cell` and `tag` untouched. A text or engine entry yields its handle, not
// its value.
bool QRScriptStack::PeekEntry(int32_t offset, uint32_t& cell, uint8_t& tag) const {
  if (offset % STACK_ENTRY_SIZE != 0 || offset < 0) return false;
  const uint32_t index = static_cast<uint32_t>(offset / STACK_ENTRY_SIZE);
  if (index >= count_) return false;
  cell = cells_[index];
  tag = tags_[index];
  return true;
}

// ---- Guard zone

void QRScriptStack::ThrowGuardZone() { Throw(StackError::kGuardZone); }

// Guards nest: only the newest one counts, and PopGuardOffset brings the one before it back into
// force.
void QRScriptStack::PushGuardOffset(int32_t offset) {
  guards_.push_back(offset);
  UpdateMinPopCount();
}

void QRScriptStack::PopGuardOffset() {
  assert(!guards_.empty());
  if (!guards_.empty()) guards_.pop_back();
  UpdateMinPopCount();
}

// A pop reads the top offset 4 * count - 4, which must lie above the guard g:
// 4 * count > g + 4.
void QRScriptStack::UpdateMinPopCount() {
  guarded_ = !guards_.empty();
  // Zero while a guard is set; otherwise bounded by both the allocated room and MAX_STACK_ENTRIES
  // - 1, the highest entry count CopyTopSP accepts as a result. Whoever changes capacity_ or
  // guards_ must call this method again.
  copy_limit_ = guarded_ ? 0 : std::min(capacity_, MAX_STACK_ENTRIES - 1);
  min_pop_count_ = 1;
  if (!guards_.empty()) {
    const int64_t limit = int64_t{guards_.back()} + STACK_ENTRY_SIZE;
    if (limit >= 0) {
      // Guard 8 gives limit 12 and 12 / 4 + 1 = 4: with four entries the top is at offset 12,
      // above the guard, while with three it is at 8 and must not be popped. A guard below -4
      // leaves the minimum at one entry.
      min_pop_count_ = static_cast<uint32_t>(std::min<int64_t>(limit / STACK_ENTRY_SIZE + 1, 0x7FFFFFFF));
    }
  }
}

// ---- Block operations

int64_t QRScriptStack::BlockOffset(int32_t offset, bool from_bp) const {
  // Offsets from BP skip the guard check, so code behind a guard can still reach the globals;
  // offsets from SP are held to it. The 64-bit sums let the callers' bounds tests see the true
  // value.
  if (from_bp) return int64_t{bp_} + offset;
  const int64_t absolute = int64_t{GetSP()} + offset;
  CheckGuardZone(absolute);
  return absolute;
}

// Writes the top `size` bytes over entries deeper down. With six entries, offset -20 and size 8,
// SP is 24, the destination starts at entry 1, and entries 4 and 5 go to 1 and 2. Destination tags
// are never changed: the value is converted to the destination's type or refused. A throw midway
// leaves the earlier entries already copied.
void QRScriptStack::CopyDownSP(int32_t offset, int32_t size, bool from_bp) {
  if (offset % STACK_ENTRY_SIZE != 0 || size % STACK_ENTRY_SIZE != 0) {
    Throw(StackError::kCopyDownMisaligned);
  }
  const int64_t destination = BlockOffset(offset, from_bp);
  const int64_t n = size / STACK_ENTRY_SIZE;
  const int64_t d = destination / STACK_ENTRY_SIZE;
  const int64_t entries = count_;
  // A destination below the bottom is out of bounds as well.
  if (!(d >= 0 && d < entries && n >= 0 && d + n <= entries)) {
    Throw(StackError::kCopyDownDestinationBounds);
  }
  if (n > entries) Throw(StackError::kCopyDownSourceBounds);
  const uint32_t source = static_cast<uint32_t>(entries - n);
  if (source == d || n == 0) return;

  // The bounds above put the destination at or below the source, so going upwards reads each
  // source entry before an overlapping write can reach it.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t si = source + i;
    const uint32_t di = static_cast<uint32_t>(d) + i;
    const uint8_t s = tags_[si];
    const uint8_t t = tags_[di];
    if (IsDynamic(s)) {
      const std::string& text = DynamicText(cells_[si]);
      if (t & 0x80) {
        Throw(StackError::kCopyIllegalDynamicType);
      } else if (t & TAG_INT) {
        cells_[di] = static_cast<uint32_t>(TextToInt(text));
      } else if (t & TAG_FLOAT) {
        cells_[di] = std::bit_cast<uint32_t>(TextToFloat(text));
      } else if (t & TAG_OBJECT) {
        cells_[di] = TextToObjectId(text).value;
      } else if (t & (TAG_STRING | TAG_DYNAMIC)) {
        // Equal handles mean both entries already share one text, so there is nothing to copy or
        // charge.
        if (cells_[si] != cells_[di]) {
          if (cells_[di] >= strings_.size()) {
            Throw(StackError::kCopyDownDestinationString);
          }
          ChargeCopy();
          strings_.assign(cells_[di], text);  // another element: no overlap
        }
      } else {
        Throw(StackError::kCopyIllegalDynamicType);
      }
    } else if (IsDynamic(t)) {
      DynamicText(cells_[di]);  // the destination's handle must be valid
      if (s & 0x80) {
        Throw(StackError::kCopyIllegalDynamicType);
      } else if (s & (TAG_INT | TAG_OBJECT)) {
        // Object ids are written as signed decimals too: id 0xFFFFFFFF becomes "-1".
        strings_.assign(cells_[di], IntToText(static_cast<int32_t>(cells_[si])));
      } else if (s & TAG_FLOAT) {
        strings_.assign(cells_[di], FloatToText(CellToFloat(cells_[si])));
      } else if (s & TAG_STRING) {
        if (cells_[si] != cells_[di]) {
          if (cells_[si] >= strings_.size()) {
            Throw(StackError::kCopyDownSourceString);
          }
          ChargeCopy();
          strings_.assign(cells_[di], strings_[cells_[si]]);
        }
      } else {
        Throw(StackError::kCopyIllegalDynamicType);
      }
    } else {
      if (!(s == t || ((s & 0x80) == 0 && (t & 0x80) == 0 && ((s ^ t) & TAG_COMPARE_MASK) == 0))) {
        Throw(StackError::kCopyDownTypeMismatch);
      }
      if (CarriesText(s)) {
        if (cells_[si] >= strings_.size()) Throw(StackError::kCopyDownSourceString);
        if (cells_[di] >= strings_.size()) {
          Throw(StackError::kCopyDownDestinationString);
        }
        if (cells_[si] != cells_[di]) {
          ChargeCopy();
          // The text is written into the destination's own slot and the handle in its cell stays.
          // Copying the handle instead would leave two entries on one text and break the rule that
          // the top text entry owns the last text.
          strings_.assign(cells_[di], strings_[cells_[si]]);
        }
      } else if (IsEngineTag(s)) {
        if (cells_[si] >= engines_.size()) Throw(StackError::kCopyDownSourceEngine);
        if (cells_[di] >= engines_.size()) {
          Throw(StackError::kCopyDownDestinationEngine);
        }
        if (cells_[si] != cells_[di]) {
          ChargeCopy();
          // Both entries now refer to the same engine structure; the structure itself is not
          // duplicated. Each entry keeps its own slot, as with texts.
          engines_[cells_[di]] = engines_[cells_[si]];
        }
      } else {
        cells_[di] = cells_[si];
      }
    }
  }
}

// Copies entries [first, first + count) of this stack to `destination`
// entries [target, target + count), which exist already; texts and engine
// references are appended to the destination's side lists.
void QRScriptStack::AppendCopies(QRScriptStack& destination, uint32_t first, uint32_t count, uint32_t target,
                                 StackError bad_string, StackError bad_engine) const {
  if (count == 0) return;
  if (!AnySideListEntry(first, first + count)) {
    // Without texts or engine references the cells hold plain values, so they can be moved as
    // bytes with no new handles.
    std::memmove(destination.cells_.get() + target, cells_.get() + first, size_t{count} * sizeof(uint32_t));
    std::memmove(destination.tags_.get() + target, tags_.get() + first, count);
    return;
  }
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t tag = tags_[first + j];
    const uint32_t cell = cells_[first + j];
    uint32_t copied = cell;
    if (CarriesText(tag)) {
      if (cell >= strings_.size()) Throw(bad_string);
      if (destination.strings_.size() >= kMaxSideListEntries) Throw(StackError::kStringSpace);
      ChargeCopy();
      // Copying within one stack appends to the list being read, which push_copy is made for.
      if (&destination == this) {
        destination.strings_.push_copy(cell);
      } else {
        destination.strings_.push_back(strings_[cell]);
      }
      // The copy gets a new handle, its place in the destination's list: handle 5 here becomes 2
      // in a stack that held two texts.
      copied = static_cast<uint32_t>(destination.strings_.size() - 1);
    } else if (IsEngineTag(tag)) {
      if (cell >= engines_.size()) Throw(bad_engine);
      ChargeCopy();
      // A pointer of its own, because appending may reallocate engines_ when the destination is
      // this same stack.
      std::shared_ptr<EngineStructure> structure = engines_[cell];
      copied = destination.AppendEngine(std::move(structure));
    }
    destination.cells_[target + j] = copied;
    destination.tags_[target + j] = tag;
  }
}

void QRScriptStack::CopyTopSP(int32_t offset, int32_t size, bool from_bp) {
  if (offset % STACK_ENTRY_SIZE != 0 || size % STACK_ENTRY_SIZE != 0) {
    Throw(StackError::kCopyTopMisaligned);
  }
  const int64_t source = BlockOffset(offset, from_bp);
  const int64_t s = source / STACK_ENTRY_SIZE;
  const int64_t n = size / STACK_ENTRY_SIZE;
  const int64_t entries = count_;
  // The copied block must lie wholly inside the present stack, and the stack must stay below
  // MAX_STACK_ENTRIES afterwards.
  if (!(s >= 0 && s < entries && n >= 0 && s + n <= entries && entries + n < int64_t{MAX_STACK_ENTRIES})) {
    Throw(StackError::kCopyTopSourceBounds);
  }
  const uint32_t first = static_cast<uint32_t>(s);
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t target = count_;
  // Reserved before AppendCopies takes its pointers, so the arrays do not move during the copy.
  Reserve(count_ + count);
  std::fill_n(cells_.get() + target, count, kFiller);
  std::fill_n(tags_.get() + target, count, uint8_t{0});
  count_ += count;
  AppendCopies(*this, first, count, target, StackError::kCopyTopSourceString, StackError::kCopyTopSourceEngine);
}

void QRScriptStack::AppendStackContentsToStack(QRScriptStack& destination, uint32_t first, uint32_t count) const {
  // Summed in 64 bits, so a large `first` plus `count` cannot wrap round and pass.
  if (uint64_t{first} + count > count_) {
    Throw(StackError::kAppendBounds);
  }
  const uint32_t target = destination.count_;
  destination.Reserve(destination.count_ + count);
  std::fill_n(destination.cells_.get() + target, count, kFiller);
  std::fill_n(destination.tags_.get() + target, count, uint8_t{0});
  destination.count_ += count;
  AppendCopies(destination, first, count, target, StackError::kAppendSourceString, StackError::kAppendSourceEngine);
}

// Saves the globals just below BP and the locals that end at SP + locals_end. With BP 8, SP 24,
// globals 8, locals 12 and locals_end 0 it copies entries 0 to 1 and 3 to 5.
void QRScriptStack::SaveStack(QRScriptStack& destination, int32_t globals_size, int32_t locals_size,
                              int32_t locals_end) const {
  if (globals_size % STACK_ENTRY_SIZE != 0 || locals_size % STACK_ENTRY_SIZE != 0 ||
      locals_end % STACK_ENTRY_SIZE != 0) {
    Throw(StackError::kSaveMisaligned);
  }
  if (globals_size < 0 || locals_size < 0) Throw(StackError::kSaveNegativeCount);
  const int64_t end = int64_t{GetSP()} + locals_end;
  if (end < 0) Throw(StackError::kSaveOffsetBounds);
  if (bp_ < globals_size || end < locals_size) {
    Throw(StackError::kSaveRangeBounds);
  }
  AppendStackContentsToStack(destination, static_cast<uint32_t>((bp_ - globals_size) / STACK_ENTRY_SIZE),
                             static_cast<uint32_t>(globals_size / STACK_ENTRY_SIZE));
  // Must stand between the two copies: the destination's BP then marks the end of the globals, so
  // BP offsets work in the saved stack as in this one. In the example an empty destination ends
  // with 2 + 1 + 3 entries and BP 8.
  destination.SaveBP();
  AppendStackContentsToStack(destination, static_cast<uint32_t>((end - locals_size) / STACK_ENTRY_SIZE),
                             static_cast<uint32_t>(locals_size / STACK_ENTRY_SIZE));
}

// Removes the top `size` bytes except a run starting keep_offset above their bottom. With five
// entries, size 12, keep_offset 4 and keep_size 4, the region starts at entry 2 and entry 3 is
// kept; it moves to 2 and three entries remain.
void QRScriptStack::DestructElements(int32_t size, int32_t keep_offset, int32_t keep_size) {
  if (keep_size == 0) {
    AddSP(-size);
    return;
  }
  if (size % STACK_ENTRY_SIZE != 0 || keep_offset % STACK_ENTRY_SIZE != 0 || keep_size % STACK_ENTRY_SIZE != 0) {
    Throw(StackError::kDestructMisaligned);
  }
  const int64_t region = (int64_t{GetSP()} - size) / STACK_ENTRY_SIZE;
  const int64_t first = (int64_t{GetSP()} - size + keep_offset) / STACK_ENTRY_SIZE;
  const int64_t kept = keep_size / STACK_ENTRY_SIZE;
  // The kept run must lie inside the stack: reading past the top (or below
  // the bottom) is refused.
  if (first < 0 || kept < 0 || first + kept > count_) {
    Throw(StackError::kDestructKeptBounds);
  }
  // Without texts or engine structures in the region the entries just move.
  bool plain = guards_.empty() && size >= 0 && region >= 0 && first >= region;
  for (uint32_t i = static_cast<uint32_t>(region); plain && i < count_; ++i) {
    plain = !CarriesText(tags_[i]) && !IsEngineTag(tags_[i]);
  }
  if (plain) {
    std::memmove(cells_.get() + region, cells_.get() + first, static_cast<size_t>(kept) * sizeof(uint32_t));
    std::memmove(tags_.get() + region, tags_.get() + first, static_cast<size_t>(kept));
    count_ = static_cast<uint32_t>(region + kept);
    return;
  }
  // Texts and engine references need fresh handles, so the kept run is parked in a second stack,
  // the region is dropped, and the run is appended again. Each kept text or reference is charged
  // twice to the copy budget, and the parked texts count towards the text budget meanwhile.
  QRScriptStack temporary;
  AppendStackContentsToStack(temporary, static_cast<uint32_t>(first), static_cast<uint32_t>(kept));
  AddSP(-size);
  temporary.AppendStackContentsToStack(*this, 0, temporary.count_);
}
