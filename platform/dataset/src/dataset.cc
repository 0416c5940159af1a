/*
 * Keeps records in memory in a vector that grows at its end, with a view of record ids for those
 * now shown and a cursor into that view. An edit works on a separate buffer that Post stores and
 * Cancel drops. Master and detail datasets meet through a data source: before a master's position
 * or link value changes, PrepareDetails lets the details finish their edits, and afterwards
 * MasterChanged rebuilds their views from an index by link value. Caller handlers run in the
 * middle of these steps, so busy bits guard operations under way and several methods check their
 * state again after an event.
 */
#include <algorithm>
#include <atomic>

#include "text.h"
#include "zel/platform/dataset.h"

namespace zel::data {

namespace {

constexpr const char* kNotEditing = "Dataset não está em modo de edição ou inserção";
constexpr const char* kClosed = "Operação não permitida em um dataset fechado";
constexpr const char* kOpen = "Operação não permitida em um dataset aberto";
constexpr const char* kEmpty = "Operação não permitida em um dataset vazio";
constexpr const char* kBusy = "operação em andamento";

[[noreturn]] void FieldNotFound(std::string_view name) {
  throw EDatabaseError("Campo '" + std::string(name) + "' não encontrado");
}

// Spare value vectors kept per dataset; beyond this they are freed.
constexpr std::size_t kMaxSpareValues = 256;

// The length prefix keeps joined keys unambiguous: "ab" and "c" give "2:ab1:c", while "a" and "bc"
// give "1:a2:bc". Plain joining would make both "abc".
void AppendKeyPart(std::string& key, std::string_view value) {
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

// Removes every occurrence and keeps the order of the rest; a value that is not in the list
// changes nothing.
template <class T>
void EraseValue(std::vector<T>& items, const T& value) {
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

// a == b inline: link values and names are a few bytes long.
bool SameBytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Folds only A to Z ('A' is 65, plus 32 is 97, 'a'). Other bytes pass unchanged, so accented
// letters of different case stay different.
char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Datasets change their fields rarely; a global counter keeps stamps of
// different datasets apart, even at a reused address.
std::uint64_t NewStructureStamp() {
  static std::atomic<std::uint64_t> counter{0};
  // The first stamp is 1. Atomic, so datasets created on different threads still get distinct
  // stamps.
  return ++counter;
}

// The details to visit, copied so that handlers may relink them meanwhile;
// on the stack for the usual few.
class DetailSnapshot {
 public:
  // Holds pointers only and owns no dataset. Up to 16 are copied into the object itself; a longer
  // list goes to the vector.
  explicit DetailSnapshot(const std::vector<TDataSet*>& details) : size_(details.size()) {
    if (size_ <= kInline) {
      std::copy(details.begin(), details.end(), inline_);
      data_ = inline_;
    } else {
      heap_ = details;
      data_ = heap_.data();
    }
  }
  // Not copyable because data_ may point into this object's own inline_ array, and a copy would
  // point into the source.
  DetailSnapshot(const DetailSnapshot&) = delete;
  DetailSnapshot& operator=(const DetailSnapshot&) = delete;
  TDataSet* const* begin() const noexcept { return data_; }
  TDataSet* const* end() const noexcept { return data_ + size_; }

 private:
  static constexpr std::size_t kInline = 16;
  std::size_t size_;
  TDataSet* inline_[kInline];
  std::vector<TDataSet*> heap_;
  TDataSet** data_;
};

}  // namespace

// Link values -> ids of the records holding them (ascending). Open
// addressing whose slots keep their memory across Clear, so that a detail
// emptied and refilled per document allocates nothing in the steady state.
// A key whose last record goes keeps its slot (without ids) until the table
// is compacted.
class TDataSet::LinkIndex {
 public:
  // Gives null both for an unknown key and for one whose records are gone, so a caller never gets
  // an empty list. The pointer holds only until the index is next changed.
  const std::vector<RecordId>* Find(std::string_view key) const noexcept {
    if (used_ == 0) return nullptr;
    const std::size_t hash = Hash(key);
    // Linear probing with wrap-around. It ends because Add keeps the table at most half full, so
    // an unused slot is reached sooner or later.
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && SameBytes(slot.key, key)) return slot.ids.empty() ? nullptr : &slot.ids;
    }
  }

  void Add(std::string_view key, RecordId id) {
    // Checked before the key is looked up, so a table at its limit grows even for a known key.
    // With 16 slots the eighth key fits (8 * 2 is not above 16), and the next Add doubles the
    // table to 32.
    if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
    const std::size_t hash = Hash(key);
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.hash = hash;
        slot.key.clear();  // the slot's old capacity is reused
        slot.key.append(key);
        usedSlots_.push_back(static_cast<std::uint32_t>(i));
        ++used_;
        break;
      }
      if (slot.hash == hash && SameBytes(slot.key, key)) {
        // The key had lost its records and now gets one again, so it no longer counts towards
        // compaction.
        if (slot.ids.empty()) --emptied_;
        break;
      }
    }
    std::vector<RecordId>& ids = slots_[i].ids;
    // New records have the highest id and are simply appended. The ordered insert serves an edited
    // older record that moves to this key. An id must not be added twice under the same key.
    if (ids.empty() || ids.back() < id) {
      ids.push_back(id);
    } else {
      ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
    }
  }

  void Remove(std::string_view key, RecordId id) {
    if (used_ == 0) return;
    const std::size_t hash = Hash(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      // An unknown key, or below an id not listed under it, is ignored.
      if (!slot.used) return;
      if (slot.hash != hash || !SameBytes(slot.key, key)) continue;
      auto position = std::lower_bound(slot.ids.begin(), slot.ids.end(), id);
      if (position == slot.ids.end() || *position != id) return;
      slot.ids.erase(position);
      // The count goes up for each key that loses its last id. Compaction needs more than 16 such
      // keys and more than half of those in use: with 40 used, the 20th does not trigger it (40 is
      // not above 40), the 21st does. Rehash replaces the slots, so the slot reference must not be
      // used afterwards.
      if (slot.ids.empty() && ++emptied_ > kMinSlots && emptied_ * 2 > used_) Rehash(slots_.size());
      return;
    }
  }

  // Visits only the slots in use, so the cost follows the number of keys and not the table size.
  // After the large table is dropped, the zero used_ makes Find and Remove return at once, and the
  // next Add allocates afresh.
  void Clear() noexcept {
    if (slots_.size() > kMaxKeptSlots) {
      slots_ = std::vector<Slot>();
      usedSlots_ = std::vector<std::uint32_t>();
      mask_ = 0;
    } else {
      for (std::uint32_t i : usedSlots_) {
        Slot& slot = slots_[i];
        slot.used = false;
        slot.key.clear();
        slot.ids.clear();
      }
      usedSlots_.clear();
    }
    used_ = 0;
    emptied_ = 0;
  }

 private:
  static constexpr std::size_t kMinSlots = 16;
  // A larger table is freed by Clear rather than kept for reuse.
  static constexpr std::size_t kMaxKeptSlots = 4096;

  struct Slot {
    bool used = false;
    // Kept so that most unequal keys are told apart without comparing bytes, and so that Rehash
    // need not compute it again.
    std::size_t hash = 0;
    std::string key;
    std::vector<RecordId> ids;
  };

  // Link values are short: FNV-1a, then the high bits folded into the low
  // ones that pick the slot.
  static std::size_t Hash(std::string_view key) noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Multiplication carries only upwards, so without this step the low four bits, which pick one
    // of 16 slots, would depend only on the low four bits of each byte: "1" (0x31) and "A" (0x41)
    // would share a slot.
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }

  // Also drops the keys left without records.
  void Rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    std::vector<std::uint32_t> oldUsed = std::move(usedSlots_);
    slots_ = std::vector<Slot>(size);
    usedSlots_.clear();
    usedSlots_.reserve(size / 2);
    // Works as a mask only when size is a power of two, which holds because tables start at 16 and
    // double: 16 gives binary 1111.
    mask_ = size - 1;
    used_ = 0;
    emptied_ = 0;
    for (std::uint32_t index : oldUsed) {
      Slot& from = old[index];
      if (from.ids.empty()) continue;
      // Keys in the old table are distinct, so a free slot is enough and no keys are compared.
      std::size_t i = from.hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = std::move(from);
      usedSlots_.push_back(static_cast<std::uint32_t>(i));
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  // Positions of the slots in use, in order of insertion, so that Clear and Rehash need not scan
  // the whole table.
  std::vector<std::uint32_t> usedSlots_;
  std::size_t mask_ = 0;
  // Counts keys that still hold a slot, including those without ids; emptied_ is the part of it
  // without ids.
  std::size_t used_ = 0;
  std::size_t emptied_ = 0;
};

// One per running event, living on the stack inside Fire and linked from the innermost event
// outwards. Through it the destructor tells the events still running that their dataset is gone.
struct TDataSet::FireFrame {
  FireFrame* outer = nullptr;
  bool alive = true;
  // The handlers of a dataset destroyed by one of them, kept until the
  // outermost of its events returns (owned; rarely allocated).
  std::vector<EventSlot>* orphans = nullptr;
};

// Folds case just as NameEqual does, because names that compare equal must hash alike: "Codigo"
// and "CODIGO" give the same value.
std::size_t TDataSet::NameHash::operator()(std::string_view name) const noexcept {
  std::size_t hash = 14695981039346656037ull;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(LowerAsciiChar(c))) * 1099511628211ull;
  return hash;
}

bool TDataSet::NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}

// ------------------------------------------------------------- link keys

// Defined ahead of their users, so that the usual single-field key inlines.
[[gnu::always_inline]] inline std::string_view TDataSet::KeyOf(const Values& values, std::string& scratch) const {
  // A single field yields a view of the stored value itself, with no copy and no length prefix. A
  // longer key lives in scratch. Either way the view ends when its source changes, so two keys
  // needed at once take two scratch strings.
  if (detailLinkFields_.size() == 1) return values[static_cast<std::size_t>(detailLinkFields_[0])];
  scratch.clear();
  for (int field : detailLinkFields_) AppendKeyPart(scratch, values[static_cast<std::size_t>(field)]);
  return scratch;
}

// Builds the key in the same form as KeyOf, so that the two can be compared byte by byte. A
// missing master or a null current value counts as an empty text.
[[gnu::always_inline]] inline std::string_view TDataSet::MasterKey(std::string& scratch) const {
  const TDataSet* master = Master();
  auto valueOf = [master](int field) -> std::string_view {
    const std::string* value = master ? master->CurrentValue(field) : nullptr;
    return value ? std::string_view(*value) : std::string_view();
  };
  if (masterLinkFields_.size() == 1) return valueOf(masterLinkFields_[0]);
  scratch.clear();
  for (int field : masterLinkFields_) AppendKeyPart(scratch, valueOf(field));
  return scratch;
}

// --------------------------------------------------------------- life cycle

TDataSet::TDataSet(std::string name)
    : name_(std::move(name)), structureStamp_(NewStructureStamp()), index_(std::make_unique<LinkIndex>()) {}

TDataSet::~TDataSet() {
  // A handler of this dataset is destroying it. The frames are marked dead so that Fire leaves the
  // freed members alone, and the handlers move to the outermost frame, because the function now
  // running must not be destroyed under itself.
  if (firing_) {
    FireFrame* outermost = firing_;
    for (FireFrame* frame = firing_; frame; frame = frame->outer) {
      frame->alive = false;
      outermost = frame;
    }
    try {
      if (!outermost->orphans) outermost->orphans = new std::vector<EventSlot>();
      auto& orphans = *outermost->orphans;
      for (EventSlot* slot : {&beforeOpen_, &afterOpen_, &beforeClose_, &afterClose_, &beforeInsert_, &afterInsert_,
                              &beforeEdit_, &afterEdit_, &beforePost_, &afterPost_, &beforeCancel_, &afterCancel_,
                              &beforeDelete_, &afterDelete_, &beforeScroll_, &afterScroll_}) {
        if (*slot) orphans.push_back(std::move(*slot));
      }
      for (EventSlot& slot : retired_) orphans.push_back(std::move(slot));
    } catch (...) {
      // Out of memory: what was not moved goes with the dataset.
    }
  }
  if (masterSource_) {
    // The source and its dataset each keep a list of details, so this dataset has to leave both.
    EraseValue(masterSource_->details_, this);
    if (masterSource_->dataSet_) masterSource_->dataSet_->RemoveDetail(this);
    masterSource_ = nullptr;
  }
  // The sources stay alive with their details, now without a master.
  for (TDataSource* source : sources_) source->dataSet_ = nullptr;
  sources_.clear();
  // The sources no longer lead here, so the details rebuild as datasets without a master. Working
  // from a copy leaves this object's own list empty before the first of them is touched.
  const auto details = details_;
  details_.clear();
  for (TDataSet* detail : details) detail->DetachQuietly();
}

void TDataSet::ThrowClosed() { throw EDatabaseError(kClosed); }

void TDataSet::ThrowBusy() { throw EDatabaseError(kBusy); }

// Walks the whole tree of details below this dataset and stops at the first one with a busy bit
// set.
bool TDataSet::DetailsBusy() const noexcept {
  for (const TDataSet* detail : details_) {
    if ((detail->calling_ & kOpAny) != 0 || (!detail->details_.empty() && detail->DetailsBusy())) return true;
  }
  return false;
}

// Marks the dataset while caller code runs in the middle of one of its
// operations.
class TDataSet::CallingScope {
 public:
  // Restores the saved bits rather than clearing op, so a nested scope does not wipe a bit set by
  // an outer one. The destructor does this on exceptions too.
  CallingScope(TDataSet& dataSet, unsigned op) : dataSet_(dataSet), saved_(dataSet.calling_) { dataSet.calling_ |= op; }
  ~CallingScope() { dataSet_.calling_ = saved_; }
  CallingScope(const CallingScope&) = delete;
  CallingScope& operator=(const CallingScope&) = delete;

 private:
  TDataSet& dataSet_;
  unsigned saved_;
};

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(kOpen);
}

void TDataSet::BuildFieldsFromDefs() {
  // Called only while there are no fields, so fields added by code take the place of the
  // definitions. Types other than integer become string fields.
  for (const TFieldDef& def : fieldDefs_) {
    std::unique_ptr<TField> field;
    if (def.dataType == ftInteger) {
      field = std::make_unique<TIntegerField>(def.name);
    } else {
      field = std::make_unique<TStringField>(def.name, def.size);
    }
    field->SetRequired(def.required);
    AddField(std::move(field));
  }
}

// Setting the present state again does nothing and fires no events.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  CheckIdle(value ? kOpOpen : kOpClose);
  if (value) {
    DoBeforeOpen();
    // Looked at after the beforeOpen handler, which may still add fields because the dataset is
    // inactive until state_ changes below.
    if (fields_.empty()) BuildFieldsFromDefs();
    if (fields_.empty()) throw EDatabaseError("Dataset '" + name_ + "' sem campos definidos");
    state_ = dsBrowse;
    // Fields may have been added or renamed while closed. AddField and RenameField mark only this
    // dataset and leave its details to this call.
    MarkLinkDirty();
    try {
      if (filtered_) ResolveFilter();
      ResolveLink();
    } catch (...) {
      // Filter or link names that cannot be resolved leave the dataset closed, so the caller can
      // correct them and open again.
      state_ = dsInactive;
      throw;
    }
    // The key has to be in place before RebuildView, which looks up the linked records by it.
    if (linked_) {
      currentKey_.assign(MasterKey(keyScratch_[0]));
    } else {
      currentKey_.clear();
    }
    RebuildView();
    ResetToFirst();
    NotifyDetails(true);
    DoAfterOpen();
    // Tested after the afterOpen handler, which may have changed the view or closed the dataset.
    // An empty view gets no scroll event.
    if (!view_.empty()) DoAfterScroll();
    return;
  }
  DoBeforeClose();
  PrepareDetailsForMasterChange();
  // Closing drops a pending edit without posting it and without the cancel events. The records
  // themselves stay and show again on the next open.
  RecycleValues(std::move(buffer_));
  buffer_.clear();
  modified_ = false;
  state_ = dsInactive;
  view_.clear();
  ResetToFirst();
  linked_ = false;
  index_->Clear();
  // Marks the details too, so that the notification below makes them resolve again. Finding this
  // master inactive, they become unlinked and show all their records that pass the filter.
  MarkLinkDirty();
  NotifyDetails(true);
  DoAfterClose();
}

// Starts again with no records by going through Close and Open and their events, so unlike
// EmptyDataSet it also works on a closed dataset.
void TDataSet::CreateDataSet() {
  CheckIdle(kOpOpen | kOpClose);
  if (Active()) Close();
  if (fields_.empty()) BuildFieldsFromDefs();
  if (fields_.empty()) throw EDatabaseError("Dataset '" + name_ + "' sem campos definidos");
  records_.clear();
  index_->Clear();
  Open();
}

void TDataSet::EmptyDataSet() {
  CheckActive();
  CheckIdle(0);
  if (Editing()) Cancel();
  PrepareDetailsForMasterChange();
  for (Record& record : records_) {
    // Deleted records have already given up their values.
    if (!record.deleted) RecycleValues(std::move(record.values));
  }
  // Ids are positions in this vector, so the index and the view must be emptied with it: the next
  // record posted gets id 0 again.
  records_.clear();
  index_->Clear();
  view_.clear();
  ResetToFirst();
  NotifyDetails(true);
}

// ---------------------------------------------------------------- structure

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  // The checks all come before the first change, so a refused field leaves the dataset as it was.
  if (!field) throw EDatabaseError("Campo inválido");
  CheckInactive();
  if (field->dataSet_) throw EDatabaseError("Campo '" + field->fieldName_ + "' já pertence a um dataset");
  if (field->fieldName_.empty()) throw EDatabaseError("Nome de campo vazio");
  if (fieldIndex_.find(std::string_view(field->fieldName_)) != fieldIndex_.end()) {
    throw EDatabaseError("Campo '" + field->fieldName_ + "' duplicado");
  }
  TField& ref = *field;
  // Room first, so the pushes below cannot throw; grown geometrically, so
  // adding n fields costs O(n).
  if (fields_.size() == fields_.capacity()) fields_.reserve(std::max<std::size_t>(8, fields_.size() * 2));
  if (fieldList_.size() == fieldList_.capacity()) fieldList_.reserve(std::max<std::size_t>(8, fieldList_.size() * 2));
  // This insert can still throw, so it comes before the field is tied to the dataset. The number
  // stored is the position the field is about to take.
  fieldIndex_.emplace(field->fieldName_, static_cast<int>(fields_.size()));
  structureStamp_ = NewStructureStamp();
  ref.dataSet_ = this;
  ref.index_ = static_cast<int>(fields_.size());
  // Holds the same fields at the same positions as fields_, as plain pointers.
  fieldList_.push_back(&ref);
  fields_.push_back(std::move(field));
  // Live records get an empty value for the new field, so their values stay aligned with the field
  // positions. Deleted records hold none.
  for (Record& record : records_) {
    if (!record.deleted) record.values.emplace_back();
  }
  // Inactive: the details are marked when this dataset opens, so a master
  // given many fields after many details costs no pass over them per field.
  linkDirty_ = true;
  return ref;
}

TStringField& TDataSet::AddStringField(std::string fieldName, int size, bool required) {
  auto field = std::make_unique<TStringField>(std::move(fieldName), size);
  field->SetRequired(required);
  return static_cast<TStringField&>(AddField(std::move(field)));
}

void TDataSet::SetFieldDefs(const TFieldDefs& defs) { fieldDefs_ = defs; }

TField& TDataSet::Field(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw EDatabaseError("Índice de campo fora do intervalo: " + std::to_string(index));
  }
  return *fieldList_[static_cast<std::size_t>(index)];
}

// An unknown name gives null here, where FieldByName throws.
TField* TDataSet::FindField(std::string_view fieldName) const noexcept {
  auto it = fieldIndex_.find(fieldName);
  return it == fieldIndex_.end() ? nullptr : fieldList_[static_cast<std::size_t>(it->second)];
}

TField& TDataSet::FieldByName(std::string_view fieldName) const {
  TField* field = FindField(fieldName);
  if (!field) FieldNotFound(fieldName);
  return *field;
}

void TDataSet::RenameField(TField& field, std::string name) {
  CheckInactive();
  if (name.empty()) throw EDatabaseError("Nome de campo vazio");
  auto same = fieldIndex_.find(std::string_view(name));
  // Finding the field itself is allowed, so that a rename may change just the case of its letters.
  if (same != fieldIndex_.end() && same->second != field.index_) {
    throw EDatabaseError("Campo '" + name + "' duplicado");
  }
  auto old = fieldIndex_.find(std::string_view(field.fieldName_));
  // The old entry goes first: if both names count as equal, emplace would otherwise keep the old
  // spelling.
  if (old != fieldIndex_.end()) fieldIndex_.erase(old);
  fieldIndex_.emplace(name, field.index_);
  field.fieldName_ = std::move(name);
  // A new stamp makes ResolveLinkNow drop field positions it had looked up under the old names.
  structureStamp_ = NewStructureStamp();
  linkDirty_ = true;  // inactive: the details are marked when it opens
}

std::vector<int> TDataSet::ResolveFieldList(std::string_view names, const TDataSet& owner) const {
  std::vector<int> result;
  for (const std::string& name : detail::SplitNames(names)) {
    result.push_back(owner.FieldByName(name).Index());
  }
  return result;
}

// ------------------------------------------------------------------- values

TDataSet::Values TDataSet::TakeValues() {
  // Reuses a recycled vector where there is one, so that a steady flow of edits keeps reusing the
  // same string memory.
  if (spareValues_.empty()) return Values(fields_.size());
  Values values = std::move(spareValues_.back());
  spareValues_.pop_back();
  // Fields may have been added since the vector was recycled, and old text must not show up in the
  // new record, hence the resize and the clearing.
  values.resize(fields_.size());
  for (std::string& value : values) value.clear();
  return values;
}

void TDataSet::RecycleValues(Values&& values) noexcept {
  // A vector that is not kept remains with the caller, which is why callers clear or swap out the
  // source afterwards. One without capacity would save no allocation.
  if (values.capacity() == 0 || spareValues_.size() >= kMaxSpareValues) return;
  try {
    spareValues_.push_back(std::move(values));
  } catch (...) {
    // Not kept: freed with the moved-from owner.
  }
}

// Validates, lets details linked on this field finish, stores the value, runs onChange and only
// then moves the details. An exception from validation leaves the old value in place.
void TDataSet::WriteField(TField& field, std::string&& value) {
  if (!Editing()) throw EDatabaseError(kNotEditing);
  // Refuses a write to a field from within its own validation, which would otherwise recurse.
  if ((field.busy_ & TField::kValidating) != 0) ThrowBusy();
  {
    // The pending record must stay as it is until the value is stored.
    CallingScope calling(*this, kOpAny);
    field.busy_ |= TField::kValidating;
    struct Done {
      TField& field;
      ~Done() { field.busy_ &= static_cast<unsigned char>(~TField::kValidating); }
    } done{field};
    field.Validate(value);
  }
  const auto index = static_cast<std::size_t>(field.Index());
  // Decided before the value is stored, since it needs the old one. Writing an equal value does
  // not disturb the details.
  const bool link = IsMasterLinkField(field.Index()) && buffer_[index] != value;
  if (link) {
    PrepareDetailsForMasterChange(field.Index());
    // Handlers of the details have just run, so the edit is checked once more before the buffer is
    // written.
    if (!Editing()) throw EDatabaseError(kNotEditing);
  }
  buffer_[index] = std::move(value);
  modified_ = true;
  // A handler that sets its own field again stores the value but is not called a second time, so
  // it can correct the value without recursing.
  if (field.onChange_ && (field.busy_ & TField::kChanging) == 0) {
    // Runs a copy, so the handler can replace onChange_ while it is running.
    TField::TFieldNotifyEvent handler = field.onChange_;
    field.busy_ |= TField::kChanging;
    struct Done {
      TField& field;
      ~Done() { field.busy_ &= static_cast<unsigned char>(~TField::kChanging); }
    } done{field};
    handler(field);
  }
  // Sent after onChange, so the details follow a value the handler may have corrected. Passing
  // false lets a detail whose key is unchanged skip the rebuild.
  if (link) NotifyDetails(false);
}

// ------------------------------------------------------------------ editing

void TDataSet::Append() {
  CheckActive();
  CheckIdle(kOpInsert);
  DoBeforeInsert();
  // Ends an edit still pending, by posting or cancelling it, before the buffer is taken over.
  CheckBrowseMode();
  DoBeforeScroll();
  // The prefill below relies on linked_ and the link field positions being current.
  ResolveLink();
  PrepareDetailsForMasterChange();
  Values buffer = TakeValues();
  if (linked_) {
    const TDataSet* master = Master();
    for (std::size_t i = 0; i < masterLinkFields_.size(); ++i) {
      const std::string* value = master->CurrentValue(masterLinkFields_[i]);
      const auto target = static_cast<std::size_t>(detailLinkFields_[i]);
      // The new record starts under the current master: with a master value of "7", the linked
      // field starts as "7" in the form that field's Normalize gives it. This does not set
      // modified_, so an untouched insert can still be dropped.
      if (value) buffer[target] = fields_[target]->Normalize(*value);
    }
  }
  // Remembered so that Cancel, or a Post whose record is not shown, can go back to this row.
  savedCursor_ = cursor_;
  buffer_ = std::move(buffer);
  state_ = dsInsert;
  modified_ = false;
  bof_ = false;
  eof_ = true;
  NotifyDetails(true);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Edit() {
  CheckActive();
  if (Editing()) return;
  CheckIdle(kOpEdit);
  // With no record to edit, Edit starts an insert instead.
  if (!HasCurrent()) {
    Append();
    return;
  }
  DoBeforeEdit();
  // The beforeEdit handler may have started an edit itself or removed the record. In either case
  // nothing is left to do here.
  if (Editing() || !HasCurrent()) return;
  // The id identifies the record even if the view is rebuilt during the edit, when the cursor may
  // point elsewhere.
  editId_ = view_[cursor_];
  Values buffer = TakeValues();
  const Values& stored = records_[editId_].values;
  // Copies value by value, so recycled strings keep their memory.
  for (std::size_t i = 0; i < buffer.size() && i < stored.size(); ++i) buffer[i] = stored[i];
  buffer_ = std::move(buffer);
  state_ = dsEdit;
  modified_ = false;
  DoAfterEdit();
}

void TDataSet::Post() {
  CheckActive();
  if (!Editing()) return;
  CheckIdle(kOpPost);
  DoBeforePost();
  if (!Editing()) return;
  // Nothing is stored yet, so a field that throws here leaves the edit open with its buffer
  // intact.
  for (auto& field : fields_) field->ValidatePost();
  // The record may fall outside the filter or have a link value other than the master's. It is
  // then stored all the same, but not shown.
  const bool visible = Visible(buffer_);
  if (!visible) {
    // The current record will change under the details.
    PrepareDetailsForMasterChange();
    if (!Editing()) return;
  }
  if (state_ == dsInsert) {
    // The new id is the next position in records_, higher than those before it, so appending keeps
    // the view in ascending order.
    const auto id = static_cast<RecordId>(records_.size());
    records_.push_back(Record{std::move(buffer_), false});
    if (linked_) index_->Add(KeyOf(records_.back().values, keyScratch_[0]), id);
    if (visible) {
      view_.push_back(id);
      cursor_ = view_.size() - 1;
    } else {
      // Returns to the row from before the insert, limited to the present view: a saved cursor of
      // 4 with three rows becomes 2.
      cursor_ = view_.empty() ? 0 : std::min(savedCursor_, view_.size() - 1);
    }
  } else {
    Record& record = records_[editId_];
    if (linked_) {
      const std::string_view oldKey = KeyOf(record.values, keyScratch_[0]);
      const std::string_view newKey = KeyOf(buffer_, keyScratch_[1]);
      // The old key may be a view into record.values, so the index is updated before the swap
      // below.
      if (oldKey != newKey) {
        index_->Remove(oldKey, editId_);
        index_->Add(newKey, editId_);
      }
    }
    record.values.swap(buffer_);
    RecycleValues(std::move(buffer_));
    if (!visible) {
      std::size_t position = cursor_;
      // The cursor usually still stands on the edited record. The search covers a view that was
      // rebuilt during the edit.
      if (!HasCurrent() || view_[position] != editId_) {
        position = static_cast<std::size_t>(std::find(view_.begin(), view_.end(), editId_) - view_.begin());
      }
      if (position < view_.size()) view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(position));
      // After the last row goes, the cursor steps back to the new last: three rows with the cursor
      // at 2 become two rows with it at 1.
      if (cursor_ >= view_.size()) cursor_ = view_.empty() ? 0 : view_.size() - 1;
    }
  }
  buffer_.clear();
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = view_.empty();
  // A record that stays visible needs no message, since the details were already moved by Append
  // or by WriteField.
  if (!visible) NotifyDetails(true);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!Editing()) return;
  CheckIdle(kOpCancel);
  DoBeforeCancel();
  if (!Editing()) return;
  const bool inserting = state_ == dsInsert;
  // Dropping an insert changes the current record for the details. Dropping an edit matters to
  // them only if a link field differs from its stored value.
  bool notify = inserting;
  if (inserting) {
    PrepareDetailsForMasterChange();
  } else if (!details_.empty()) {
    const auto& stored = records_[editId_].values;
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      const int field = static_cast<int>(i);
      if (buffer_[i] != stored[i] && IsMasterLinkField(field)) {
        notify = true;
        PrepareDetailsForMasterChange(field);
      }
    }
  }
  if (!Editing()) return;
  if (inserting) cursor_ = view_.empty() ? 0 : std::min(savedCursor_, view_.size() - 1);
  RecycleValues(std::move(buffer_));
  buffer_.clear();
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = view_.empty();
  if (notify) NotifyDetails(inserting);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  CheckIdle(kOpDelete);
  // A pending insert is not in records_ yet, so deleting it means cancelling it.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (!HasCurrent()) throw EDatabaseError(kEmpty);
  DoBeforeDelete();
  DoBeforeScroll();
  PrepareDetailsForMasterChange();
  // Handlers of this dataset and of its details have run since the first check, so there may be no
  // current record left.
  if (!HasCurrent()) throw EDatabaseError(kEmpty);
  const RecordId id = view_[cursor_];
  Record& record = records_[id];
  // Done while the values still exist, because the key is read from them.
  if (linked_) index_->Remove(KeyOf(record.values, keyScratch_[0]), id);
  // The entry stays in records_, marked, because erasing it would shift the ids of the records
  // after it.
  record.deleted = true;
  RecycleValues(std::move(record.values));
  // Frees the values if RecycleValues did not keep them, so a deleted record holds none.
  Values().swap(record.values);
  view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  // The cursor keeps its position, so the following row becomes current: deleting B from A, B, C
  // leaves it on C. After the last row it steps back by one.
  if (cursor_ >= view_.size()) cursor_ = view_.empty() ? 0 : view_.size() - 1;
  buffer_.clear();
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = view_.empty();
  NotifyDetails(true);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<std::string>& values) {
  CheckActive();
  // Tested before Append, so a list that is too long does not leave an insert open. With a shorter
  // list the other fields keep what Append gave them.
  if (values.size() > fields_.size()) {
    throw EDatabaseError("Mais valores (" + std::to_string(values.size()) + ") do que campos (" +
                         std::to_string(fields_.size()) + ")");
  }
  Append();
  for (std::size_t i = 0; i < values.size(); ++i) fields_[i]->SetAsString(values[i]);
  Post();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (!Editing()) return;
  CheckIdle(0);
  // modified_ is set by WriteField alone, so an Append followed by a move, with no field written,
  // leaves no record behind.
  if (modified_) {
    Post();
  } else {
    Cancel();
  }
}

// --------------------------------------------------------------- navigation

void TDataSet::ResetToFirst() noexcept {
  cursor_ = 0;
  bof_ = true;
  eof_ = view_.empty();
}

// Callers set bof_ and eof_ first and pass a position inside the view. With always set, the scroll
// events fire even if the cursor is already there, as First, Last and Locate want.
void TDataSet::MoveTo(std::size_t position, bool always) {
  if (position == cursor_ && !always) return;
  DoBeforeScroll();
  PrepareDetailsForMasterChange();
  cursor_ = position;
  NotifyDetails(true);
  DoAfterScroll();
}

void TDataSet::First() {
  CheckActive();
  CheckIdle(0);
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  bof_ = true;
  eof_ = false;
  MoveTo(0, true);
}

void TDataSet::Next() {
  CheckActive();
  CheckIdle(0);
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  bof_ = false;
  // Reaching the last row does not set eof_; only a further Next does, without moving or firing
  // scroll events. A loop that runs until eof therefore handles the last row too.
  if (cursor_ + 1 < view_.size()) {
    eof_ = false;
    MoveTo(cursor_ + 1, false);
  } else {
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckActive();
  CheckIdle(0);
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  eof_ = false;
  // The mirror of Next: arriving at the first row leaves bof_ false, and one more Prior sets it.
  if (cursor_ > 0) {
    bof_ = false;
    MoveTo(cursor_ - 1, false);
  } else {
    bof_ = true;
  }
}

void TDataSet::Last() {
  CheckActive();
  CheckIdle(0);
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  bof_ = false;
  // Set at once, although Next would need one more call on the last row.
  eof_ = true;
  MoveTo(view_.size() - 1, true);
}

// Counts from 1; an insert or an empty view gives 0.
int TDataSet::RecNo() const noexcept {
  if (state_ == dsInsert || !HasCurrent()) return 0;
  return static_cast<int>(cursor_) + 1;
}

void TDataSet::SetRecNo(int value) {
  CheckActive();
  CheckIdle(0);
  // Comes before the range check, because posting or cancelling may change the number of rows.
  CheckBrowseMode();
  if (value < 1 || value > RecordCount()) {
    throw EDatabaseError("Registro " + std::to_string(value) + " fora do intervalo (1.." +
                         std::to_string(RecordCount()) + ")");
  }
  bof_ = eof_ = false;
  MoveTo(static_cast<std::size_t>(value - 1), false);
}

// Searches the view from its first row, so records hidden by the filter or the link are not found.
// Without a match the cursor stays, though a pending edit has already been posted or cancelled.
bool TDataSet::Locate(std::string_view keyFields, const std::vector<std::string>& values, TLocateOptions options) {
  CheckActive();
  CheckIdle(0);
  CheckBrowseMode();
  const std::vector<int> fields = ResolveFieldList(keyFields, *this);
  if (fields.empty() || fields.size() != values.size()) {
    throw EDatabaseError("Locate: " + std::to_string(values.size()) + " valor(es) para " +
                         std::to_string(fields.size()) + " campo(s)");
  }
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  std::vector<std::string> wanted;
  wanted.reserve(values.size());
  // The wanted values are folded once here, the stored ones again for each row compared.
  for (const auto& value : values) wanted.push_back(caseInsensitive ? detail::FoldCase(value) : value);
  for (std::size_t position = 0; position < view_.size(); ++position) {
    const auto& record = records_[view_[position]].values;
    bool match = true;
    for (std::size_t i = 0; i < fields.size() && match; ++i) {
      const std::string& stored = record[static_cast<std::size_t>(fields[i])];
      std::string folded;
      std::string_view text = stored;
      if (caseInsensitive) {
        folded = detail::FoldCase(stored);
        text = folded;
      }
      // A partial match compares beginnings, so "Jo" finds "Jonas", and an empty wanted value
      // matches every row. It applies to each of the fields, not just the last.
      match = partial ? text.substr(0, wanted[i].size()) == wanted[i] : text == wanted[i];
    }
    if (match) {
      bof_ = eof_ = false;
      MoveTo(position, true);
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------------- filter

void TDataSet::SetFilter(std::string filter) {
  std::vector<FilterCondition> conditions;
  for (auto& parsed : detail::ParseFilter(filter)) {
    // The -1 marks a field not looked up yet. While the filter is off or the dataset closed, that
    // is left to ResolveFilter.
    conditions.push_back(FilterCondition{std::move(parsed.fieldName), std::move(parsed.value), parsed.equal, -1});
  }
  const bool apply = Active() && filtered_;
  if (apply) {
    CheckIdle(0);
    // Unknown field names throw here, before the old filter is replaced.
    for (auto& condition : conditions) condition.fieldIndex = FieldByName(condition.fieldName).Index();
    CheckBrowseMode();
    PrepareDetailsForMasterChange();
  }
  filter_ = std::move(filter);
  filterConditions_ = std::move(conditions);
  if (apply) {
    RebuildView();
    ResetToFirst();
    NotifyDetails(true);
    DoAfterScroll();
  }
}

void TDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  if (Active()) {
    CheckIdle(0);
    if (value) {
      // Looks the names up only to throw for an unknown one before a pending edit is ended or
      // filtered_ changes.
      for (auto& condition : filterConditions_) FieldByName(condition.fieldName);
    }
    CheckBrowseMode();
    PrepareDetailsForMasterChange();
  }
  filtered_ = value;
  if (Active()) {
    ResolveFilter();
    RebuildView();
    ResetToFirst();
    NotifyDetails(true);
    DoAfterScroll();
  }
}

void TDataSet::ResolveFilter() {
  for (auto& condition : filterConditions_) condition.fieldIndex = FieldByName(condition.fieldName).Index();
}

// All conditions must hold, and the comparison is exact, including case. With value "A" and equal
// false, a stored "A" is rejected and "B" passes.
bool TDataSet::PassesFilter(const Values& values) const {
  if (!filtered_) return true;
  for (const auto& condition : filterConditions_) {
    if (condition.fieldIndex < 0) return false;
    const bool equal = values[static_cast<std::size_t>(condition.fieldIndex)] == condition.value;
    if (equal != condition.equal) return false;
  }
  return true;
}

// Uses keyScratch_[0], so a key built in that string earlier is no longer usable after this call.
bool TDataSet::Visible(const Values& values) {
  if (linked_ && !SameBytes(KeyOf(values, keyScratch_[0]), currentKey_)) return false;
  return PassesFilter(values);
}

// Expects currentKey_ to be up to date and leaves the cursor to the caller. Ids come out ascending
// on each path, so rows appear in the order they were added.
void TDataSet::RebuildView() {
  view_.clear();
  if (!Active()) return;
  if (linked_) {
    const std::vector<RecordId>* ids = index_->Find(currentKey_);
    if (!ids) return;
    if (!filtered_) {
      view_.assign(ids->begin(), ids->end());
      return;
    }
    for (RecordId id : *ids) {
      if (PassesFilter(records_[id].values)) view_.push_back(id);
    }
    return;
  }
  view_.reserve(records_.size());
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& record = records_[id];
    if (!record.deleted && PassesFilter(record.values)) view_.push_back(static_cast<RecordId>(id));
  }
}

// ------------------------------------------------------------ master/detail

void TDataSet::MarkLinkDirty() noexcept {
  linkDirty_ = true;
  for (TDataSet* detail : details_) detail->linkDirty_ = true;
}

void TDataSet::ResolveLinkNow() {
  // Starts from the unlinked state. If a name below throws, linked_ stays false and linkDirty_
  // stays set, so the next call tries again.
  linked_ = false;
  index_->Clear();
  TDataSet* master = Master();
  if (!Active() || !master || !master->Active()) {
    linkDirty_ = false;
    return;
  }
  // The detail's field names come from detailFields_, else indexFieldNames_, else the master's own
  // names, so masterFields_ alone links fields of the same name.
  const std::string& detailText = !detailFields_.empty()      ? detailFields_
                                  : !indexFieldNames_.empty() ? indexFieldNames_
                                                              : masterFields_;
  // Positions found earlier stay valid while the master, both structure stamps and both name lists
  // are unchanged, which spares splitting and looking up the names again.
  const bool known = resolved_.valid && resolved_.master == master &&
                     resolved_.masterStamp == master->structureStamp_ && resolved_.ownStamp == structureStamp_ &&
                     resolved_.masterFields == masterFields_ && resolved_.detailFields == detailText;
  if (!known) {
    resolved_.valid = false;
    const auto masterNames = detail::SplitNames(masterFields_);
    std::vector<int> masterFields;
    std::vector<int> detailFields;
    if (!masterNames.empty()) {
      const auto detailNames = detail::SplitNames(detailText);
      // Surplus detail names are ignored: with one master field and two detail fields, only the
      // first pair is linked.
      if (detailNames.size() < masterNames.size()) {
        throw EDatabaseError("Dataset '" + name_ + "': campos de ligação '" + detailText +
                             "' insuficientes para os campos mestres '" + masterFields_ + "'");
      }
      for (std::size_t i = 0; i < masterNames.size(); ++i) {
        masterFields.push_back(master->FieldByName(masterNames[i]).Index());
        detailFields.push_back(FieldByName(detailNames[i]).Index());
      }
    }
    // Stored only once all names were found, so an exception cannot leave half a list of pairs.
    masterLinkFields_ = std::move(masterFields);
    detailLinkFields_ = std::move(detailFields);
    resolved_.master = master;
    resolved_.masterStamp = master->structureStamp_;
    resolved_.ownStamp = structureStamp_;
    resolved_.masterFields = masterFields_;
    resolved_.detailFields = detailText;
    resolved_.valid = true;
  }
  // With no master fields named, the dataset stays unlinked and shows its records regardless of
  // the master's position.
  if (masterLinkFields_.empty()) {
    linkDirty_ = false;
    return;
  }
  linked_ = true;
  linkDirty_ = false;
  BuildIndex();
}

bool TDataSet::IsMasterLinkField(int fieldIndex) const noexcept {
  for (const TDataSet* detail : details_) {
    if (!detail->Active()) continue;
    // Its list of link fields may be out of date, so such a detail counts as depending on any
    // field.
    if (detail->linkDirty_) return true;
    if (detail->linked_ && std::find(detail->masterLinkFields_.begin(), detail->masterLinkFields_.end(), fieldIndex) !=
                               detail->masterLinkFields_.end()) {
      return true;
    }
  }
  return false;
}

// A negative changedField means the whole record changes and concerns every linked detail.
// Otherwise details not linked on that field are passed over.
void TDataSet::PrepareDetails(int changedField) {
  // The details' handlers run before this dataset changes: it must not
  // change under them.
  CallingScope calling(*this, kOpAny);
  const DetailSnapshot details(details_);
  for (TDataSet* detail : details) {
    if (!detail->Active() || !(detail->linked_ || detail->linkDirty_)) continue;
    if (changedField >= 0 && !detail->linkDirty_ &&
        std::find(detail->masterLinkFields_.begin(), detail->masterLinkFields_.end(), changedField) ==
            detail->masterLinkFields_.end()) {
      continue;
    }
    // Goes down the tree first, so that a detail's own details finish their edits before it posts
    // or cancels.
    detail->PrepareDetailsForMasterChange();
    if (detail->Editing()) detail->CheckBrowseMode();
  }
}

void TDataSet::NotifyDetailsNow(bool scrolled) {
  // While controls are disabled, repeated changes collapse into one flag, and EnableControls sends
  // a single notification for them.
  if (disableCount_ > 0) {
    pendingNotify_ = true;
    return;
  }
  const DetailSnapshot details(details_);
  for (TDataSet* detail : details) detail->MasterChanged(scrolled);
}

void TDataSet::MasterChanged(bool scrolled) {
  if (!Active()) return;
  const bool wasLinked = linked_;
  const bool wasDirty = linkDirty_;
  // Nothing shown here depends on the master. The setters mark the link dirty before calling,
  // precisely to get past this test.
  if (!wasLinked && !wasDirty) return;
  // A value change that leaves this detail's key alone changes nothing here.
  if (!scrolled && !wasDirty && SameBytes(MasterKey(keyScratch_[0]), currentKey_)) return;
  if (Editing()) CheckBrowseMode();
  try {
    ResolveLink();
  } catch (...) {
    // linked_ is false after the failure, so the view falls back to the unlinked records and the
    // cursor is valid before the exception goes on.
    RebuildView();
    ResetToFirst();
    throw;
  }
  if (linked_) {
    const std::string_view key = MasterKey(keyScratch_[0]);
    if (!SameBytes(key, currentKey_)) {
      // Cheaper than assign for the short keys of links.
      currentKey_.clear();
      currentKey_.append(key);
    }
  } else {
    currentKey_.clear();
  }
  RebuildView();
  ResetToFirst();
  DoAfterScroll();
  // The current record here has changed as well, so the change goes on to the next level of
  // details.
  NotifyDetails(true);
}

// Called from destructors, so it fires no events and lets no exception out. A pending edit or
// insert keeps its buffer.
void TDataSet::DetachQuietly() noexcept {
  linkDirty_ = true;
  linked_ = false;
  index_->Clear();
  try {
    if (!Active()) return;
    RebuildView();
    if (state_ == dsEdit) {
      // Keep the cursor on the record being edited when it is still shown.
      auto it = std::find(view_.begin(), view_.end(), editId_);
      cursor_ = it != view_.end() ? static_cast<std::size_t>(it - view_.begin()) : 0;
    } else if (state_ == dsBrowse) {
      ResetToFirst();
    }
  } catch (...) {
    // If the view cannot be rebuilt, an empty one is still consistent with the cursor.
    view_.clear();
    ResetToFirst();
  }
}

void TDataSet::AddDetail(TDataSet* detail) {
  if (std::find(details_.begin(), details_.end(), detail) == details_.end()) details_.push_back(detail);
}

void TDataSet::RemoveDetail(TDataSet* detail) noexcept { EraseValue(details_, detail); }

void TDataSet::CheckNoCycle(const TDataSet* master) const {
  // Climbs from the proposed master through its own masters. It starts with that master itself, so
  // a dataset cannot become its own master; null ends the walk at once.
  for (const TDataSet* ancestor = master; ancestor; ancestor = ancestor->Master()) {
    if (ancestor == this) {
      throw EDatabaseError("Dataset '" + name_ + "': ligação mestre/detalhe circular");
    }
  }
}

void TDataSet::SetMasterSource(TDataSource* source) {
  if (source == masterSource_) return;
  // Comes before any change, so a refused source leaves the old link working.
  if (source) CheckNoCycle(source->dataSet_);
  if (Active()) {
    CheckIdle(0);
    // Ends a pending edit while the old link still applies to it.
    CheckBrowseMode();
  }
  if (masterSource_) {
    EraseValue(masterSource_->details_, this);
    if (masterSource_->dataSet_) masterSource_->dataSet_->RemoveDetail(this);
  }
  masterSource_ = source;
  if (source) {
    // The source's list is used when it switches to another dataset, the dataset's own list when
    // it notifies its details. Both must name this detail.
    source->details_.push_back(this);
    if (source->dataSet_) source->dataSet_->AddDetail(this);
  }
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetMasterFields(std::string fields) {
  if (fields == masterFields_) return;
  if (Active()) {
    CheckIdle(0);
    CheckBrowseMode();
  }
  masterFields_ = std::move(fields);
  // On a closed dataset MasterChanged returns at once and the mark waits for SetActive.
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetIndexFieldNames(std::string fields) {
  if (fields == indexFieldNames_) return;
  if (Active()) {
    CheckIdle(0);
    CheckBrowseMode();
  }
  indexFieldNames_ = std::move(fields);
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetDetailFields(std::string fields) {
  if (fields == detailFields_) return;
  if (Active()) {
    CheckIdle(0);
    CheckBrowseMode();
  }
  detailFields_ = std::move(fields);
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::GetDetailDataSets(std::vector<TDataSet*>& list) const { list = details_; }

void TDataSet::EnableControls() {
  // Disabling nests, so only the last matching call sends the held notification. A surplus call at
  // zero is ignored.
  if (disableCount_ > 0) --disableCount_;
  if (disableCount_ == 0 && pendingNotify_) {
    pendingNotify_ = false;
    NotifyDetails(true);
  }
}

// -------------------------------------------------------------------- index

void TDataSet::BuildIndex() {
  index_->Clear();
  // Going up through the ids lets Add append each one. The positions in detailLinkFields_ must
  // already be resolved.
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& record = records_[id];
    if (!record.deleted) index_->Add(KeyOf(record.values, keyScratch_[0]), static_cast<RecordId>(id));
  }
}

// ------------------------------------------------------------------- events

const TDataSetNotifyEvent& TDataSet::NoEvent() noexcept {
  static const TDataSetNotifyEvent none;
  return none;
}

void TDataSet::SetEvent(EventSlot& slot, TDataSetNotifyEvent&& handler) {
  // A running handler must outlive its replacement.
  if (firing_ && slot) retired_.push_back(std::move(slot));
  // During an event the old handler has just been moved away, so a new one gets its own object.
  // Otherwise the existing object is reused.
  if (!handler) {
    slot.reset();
  } else if (slot) {
    *slot = std::move(handler);
  } else {
    slot = std::make_unique<TDataSetNotifyEvent>(std::move(handler));
  }
}

void TDataSet::Fire(const EventSlot& slot, unsigned op) {
  // Refers to the object the slot points to, not to the slot. That object keeps its address when
  // SetEvent or the destructor moves the pointer elsewhere.
  TDataSetNotifyEvent& handler = *slot;
  if (!handler) return;
  struct Scope {
    TDataSet& dataSet;
    FireFrame frame;
    unsigned calling;
    Scope(TDataSet& ds, unsigned op) : dataSet(ds), calling(ds.calling_) {
      frame.outer = ds.firing_;
      ds.firing_ = &frame;
      ds.calling_ |= op;
    }
    ~Scope() {
      // The dataset's members no longer exist, so only the local frame may be touched. The orphans
      // hang on the outermost frame, and for inner ones the pointer is null.
      if (!frame.alive) {  // destroyed by the handler
        delete frame.orphans;
        return;
      }
      dataSet.calling_ = calling;
      dataSet.firing_ = frame.outer;
      // Replaced handlers are freed once no event of this dataset is running any more.
      if (!frame.outer && !dataSet.retired_.empty()) dataSet.retired_.clear();
    }
  } scope(*this, op);
  handler(*this);
}

// Events before a change mark the operation under way, so conflicting calls from their handlers
// can be refused. Events after it pass no operation, since the change is then complete.
void TDataSet::DoBeforeOpen() {
  if (beforeOpen_) Fire(beforeOpen_, kOpOpen);
}
void TDataSet::DoAfterOpen() {
  if (afterOpen_) Fire(afterOpen_);
}
void TDataSet::DoBeforeClose() {
  if (beforeClose_) Fire(beforeClose_, kOpClose);
}
void TDataSet::DoAfterClose() {
  if (afterClose_) Fire(afterClose_);
}
void TDataSet::DoBeforeInsert() {
  if (beforeInsert_) Fire(beforeInsert_, kOpInsert);
}
void TDataSet::DoAfterInsert() {
  if (afterInsert_) Fire(afterInsert_);
}
void TDataSet::DoBeforeEdit() {
  if (beforeEdit_) Fire(beforeEdit_, kOpEdit);
}
void TDataSet::DoAfterEdit() {
  if (afterEdit_) Fire(afterEdit_);
}
void TDataSet::DoBeforePost() {
  if (beforePost_) Fire(beforePost_, kOpPost);
}
void TDataSet::DoAfterPost() {
  if (afterPost_) Fire(afterPost_);
}
void TDataSet::DoBeforeCancel() {
  if (beforeCancel_) Fire(beforeCancel_, kOpCancel);
}
void TDataSet::DoAfterCancel() {
  if (afterCancel_) Fire(afterCancel_);
}
void TDataSet::DoBeforeDelete() {
  if (beforeDelete_) Fire(beforeDelete_, kOpAny);
}
void TDataSet::DoAfterDelete() {
  if (afterDelete_) Fire(afterDelete_);
}
void TDataSet::DoBeforeScroll() {
  // MoveTo already holds its target position when this runs, and a handler that changed the view
  // would make that position wrong; hence the wide mark.
  if (beforeScroll_) Fire(beforeScroll_, kOpAny);
}
void TDataSet::DoAfterScroll() {
  if (afterScroll_) Fire(afterScroll_);
}

// --------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  if (dataSet_) {
    // The dataset lives on without these details, so they leave its list before the source
    // disappears.
    for (TDataSet* detail : details_) dataSet_->RemoveDetail(detail);
    EraseValue(dataSet_->sources_, this);
    dataSet_ = nullptr;
  }
  const auto details = details_;
  details_.clear();
  for (TDataSet* detail : details) {
    // Cleared before detaching, so that the detail finds no master when it rebuilds its view.
    detail->masterSource_ = nullptr;
    detail->DetachQuietly();
  }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet) {
    // Every detail is checked before anything changes, so a refused dataset leaves the existing
    // links as they were.
    for (const TDataSet* detail : details_) detail->CheckNoCycle(dataSet);
  }
  if (dataSet_) {
    for (TDataSet* detail : details_) dataSet_->RemoveDetail(detail);
    EraseValue(dataSet_->sources_, this);
  }
  dataSet_ = dataSet;
  if (dataSet) {
    dataSet->sources_.push_back(this);
    for (TDataSet* detail : details_) dataSet->AddDetail(detail);
  }
  // MasterChanged runs handlers that may relink details and so change details_, hence the copy.
  const auto details = details_;
  for (TDataSet* detail : details) {
    detail->linkDirty_ = true;
    detail->MasterChanged(true);
  }
}

}  // namespace zel::data
