// In-memory datasets modelled on the platform's client datasets: records of
// text fields, a cursor, edit states and master/detail links through data
// sources.
//
// Values are UTF-8 text. A field holds no distinction between empty and null:
// assigning "" clears it, and IsNull() is true exactly when the text is empty.
// A field's Size counts characters (code points); 0 means no limit. Longer
// text is cut on assignment at a character boundary.
//
// Records stay in the order they were appended. Insert() behaves as Append()
// (the new record goes to the end): the users of this engine only append.
// IndexFieldNames names the link fields of a detail; it does not sort.
// Deleting a master record does not delete its detail records.
//
// Cost: Append/Post are O(1) amortized (plus the field count); a detail keeps
// a hash index of its link values, so moving a master costs O(records of the
// details shown). Delete, Locate and filter changes are linear. A dataset
// emptied and refilled reuses its record and index memory.
//
// Master/detail: a detail (MasterSource set to a data source whose dataset is
// the master, MasterFields naming the master's fields) shows only the records
// whose link fields equal the master's current values; the master's pending
// record (dsInsert/dsEdit) counts as current. The detail's link fields are
// DetailFields, else IndexFieldNames, else the master field names; when more
// are named than MasterFields, the first ones are used. While the master is
// closed, or the link is incomplete, the detail shows all its records. A
// detail refreshes (to its first matching record) whenever its master moves,
// or a link value of the master's current record changes. Before that, a
// detail with a pending record posts it when modified and cancels it
// otherwise (CheckBrowseMode), deepest details first; a failure there aborts
// the master's operation before anything in the master changed. A link that
// names a missing field fails once both datasets are open.
//
// Events: an exception from a Before* event aborts the operation and leaves
// the dataset as it was. A handler may replace or clear its own event, or
// destroy its dataset, while it runs. Calls during a call: a Before* handler
// may read everything, assign fields and work on other datasets, but the
// operation it was called for, started again on the same dataset, is refused
// with "operação em andamento" (it would run the handler without end). While
// BeforeDelete, BeforeScroll, a field's OnValidate or a detail preparing for
// its master's change runs, the dataset's record set, position and state are
// not its handler's to change: such calls (and those to its masters) are
// refused the same way. A field assigned again from its own OnChange takes
// the value without calling OnChange again; from its own OnValidate it is
// refused. After* handlers and OnChange may do anything. Required is not enforced by Post unless
// SetCheckRequired(true) is called. Nothing here is thread-safe: a dataset,
// its fields and its linked datasets belong to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zel/platform/dataset_export.h"
#include "zel/platform/exception.h"

namespace zel::data {

class TDataSet;
class TDataSource;

// Failures of dataset operations (closed dataset, wrong state, unknown field).
class ZEL_DATASET_EXPORT EDatabaseError : public zel::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TFieldType { ftUnknown, ftString, ftInteger };

enum TLocateOption : unsigned { loCaseInsensitive = 1u, loPartialKey = 2u };
using TLocateOptions = unsigned;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;

class ZEL_DATASET_EXPORT TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;
  // Receives the value about to be stored; throwing refuses it.
  using TFieldValidateEvent = std::function<void(TField&, const std::string&)>;

  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const noexcept { return fieldName_; }
  // Refused while the dataset is open or when another field has that name.
  void SetFieldName(std::string name);
  // Component name, independent of FieldName; empty unless set.
  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // FieldName until set.
  const std::string& DisplayLabel() const noexcept { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // Size until set (20 when Size is 0).
  int DisplayWidth() const noexcept;
  void SetDisplayWidth(int width) { displayWidth_ = width; }
  // In characters; 0 means unlimited. Refused while the dataset is open.
  int Size() const noexcept { return size_; }
  void SetSize(int size);
  bool Required() const noexcept { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // Position in the dataset's field list; -1 while not in a dataset.
  int Index() const noexcept { return index_; }
  TDataSet* DataSet() const noexcept { return dataSet_; }
  virtual TFieldType DataType() const noexcept { return ftUnknown; }

  // Empty when the dataset is closed or has no current record.
  std::string AsString() const;
  // AsString without the copy; valid until the dataset next changes.
  std::string_view AsStringView() const noexcept;
  // Only in dsEdit/dsInsert; otherwise EDatabaseError.
  void SetAsString(std::string_view value);
  bool IsNull() const;
  void Clear() { SetAsString({}); }
  // 0 when null; EDatabaseError when the text is not an integer.
  std::int64_t AsInteger() const;
  void SetAsInteger(std::int64_t value);
  // Accepts "." or "," as decimal separator; 0 when null.
  double AsFloat() const;
  void SetAsFloat(double value);

  const TFieldValidateEvent& OnValidate() const noexcept { return onValidate_; }
  void SetOnValidate(TFieldValidateEvent handler) { onValidate_ = std::move(handler); }
  const TFieldNotifyEvent& OnChange() const noexcept { return onChange_; }
  void SetOnChange(TFieldNotifyEvent handler) { onChange_ = std::move(handler); }

  // Called for every field by Post, after BeforePost. The default refuses a
  // null required field when the dataset's CheckRequired is on.
  virtual void ValidatePost();

 protected:
  TField(std::string fieldName, int size);

  // Turns assigned text into stored text (the default cuts it to Size).
  virtual std::string Normalize(std::string_view value) const;
  // Called with the normalized value before it is stored; throw to refuse.
  // The default runs OnValidate.
  virtual void Validate(const std::string& value);

 private:
  friend class TDataSet;

  std::string fieldName_;
  std::string name_;
  std::string displayLabel_;
  int displayWidth_ = 0;
  int size_ = 0;
  bool required_ = false;
  bool visible_ = true;
  int index_ = -1;
  TDataSet* dataSet_ = nullptr;
  TFieldValidateEvent onValidate_;
  TFieldNotifyEvent onChange_;
  enum : unsigned char { kValidating = 1, kChanging = 2 };
  // kValidating / kChanging while its handler runs.
  unsigned char busy_ = 0;
};

class ZEL_DATASET_EXPORT TStringField : public TField {
 public:
  static constexpr int kDefaultSize = 20;
  explicit TStringField(std::string fieldName, int size = kDefaultSize) : TField(std::move(fieldName), size) {}
  TFieldType DataType() const noexcept override { return ftString; }
};

// Holds a decimal integer as text ("" for null); other text is refused.
class ZEL_DATASET_EXPORT TIntegerField : public TField {
 public:
  explicit TIntegerField(std::string fieldName) : TField(std::move(fieldName), 0) {}
  TFieldType DataType() const noexcept override { return ftInteger; }

 protected:
  std::string Normalize(std::string_view value) const override;
};

struct TFieldDef {
  std::string name;
  int size = TStringField::kDefaultSize;
  bool required = false;
  TFieldType dataType = ftString;
};

// Definitions from which CreateDataSet/Open build fields when the dataset
// has none of its own.
class ZEL_DATASET_EXPORT TFieldDefs {
 public:
  TFieldDef& Add(std::string name, int size = TStringField::kDefaultSize, bool required = false,
                 TFieldType dataType = ftString);
  void Clear() noexcept { items_.clear(); }
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  const TFieldDef& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
  TFieldDef& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<TFieldDef> items_;
};

// Base of the datasets; TClientDataSet is the concrete class.
class ZEL_DATASET_EXPORT TDataSet {
 public:
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // --- structure (changes refused while open) ---
  // Takes ownership; refuses an empty or duplicate field name.
  TField& AddField(std::unique_ptr<TField> field);
  TStringField& AddStringField(std::string fieldName, int size = TStringField::kDefaultSize, bool required = false);
  TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  const TFieldDefs& FieldDefs() const noexcept { return fieldDefs_; }
  void SetFieldDefs(const TFieldDefs& defs);
  const std::vector<TField*>& Fields() const noexcept { return fieldList_; }
  int FieldCount() const noexcept { return static_cast<int>(fieldList_.size()); }
  TField& Field(int index) const;
  // Names match without regard to letter case.
  TField& FieldByName(std::string_view fieldName) const;  // EDatabaseError when absent
  TField* FindField(std::string_view fieldName) const noexcept;

  // --- life cycle ---
  bool Active() const noexcept { return state_ != dsInactive; }
  // Opening builds fields from FieldDefs when there are none; records are
  // kept across Close/Open. Closing discards a pending record.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // A new empty table (existing records are dropped), then open.
  void CreateDataSet();
  // Drops every record (not only the visible ones); stays open.
  void EmptyDataSet();
  TDataSetState State() const noexcept { return state_; }

  // --- editing ---
  // BeforeInsert, pending record posted (or cancelled when unmodified),
  // BeforeScroll, new record with the master's link values, AfterInsert,
  // AfterScroll.
  void Append();
  void Insert() { Append(); }
  // On a dataset without visible records this appends, like the platform.
  void Edit();
  // No-op in dsBrowse.
  void Post();
  // No-op in dsBrowse.
  void Cancel();
  // In dsInsert this cancels; on an empty dataset it fails.
  void Delete();
  // Append, assign the values to the fields in order, Post.
  void AppendRecord(const std::vector<std::string>& values);
  // Posts a pending record when modified, cancels it otherwise.
  void CheckBrowseMode();
  bool Modified() const noexcept { return modified_; }
  bool CheckRequired() const noexcept { return checkRequired_; }
  void SetCheckRequired(bool value) { checkRequired_ = value; }

  // --- navigation over the visible records ---
  void First();
  void Next();
  void Prior();
  void Last();
  bool Bof() const noexcept { return bof_; }
  bool Eof() const noexcept { return eof_; }
  // 1-based; 0 when there is no current record (closed, empty, or a new
  // record pending in dsInsert).
  int RecNo() const noexcept;
  void SetRecNo(int value);  // EDatabaseError outside 1..RecordCount
  int RecordCount() const noexcept { return static_cast<int>(view_.size()); }
  bool IsEmpty() const noexcept { return view_.empty() && state_ != dsInsert; }
  // keyFields separated by ";"; one value per key field. Moves to the first
  // matching visible record and returns true, or stays and returns false.
  bool Locate(std::string_view keyFields, const std::vector<std::string>& values, TLocateOptions options = 0);

  // --- filter: conditions FIELD = 'value' or FIELD <> 'value' joined by AND
  // (a value may also be written without quotes when it has no blank);
  // comparison is exact. Syntax errors are reported by SetFilter. ---
  const std::string& Filter() const noexcept { return filter_; }
  void SetFilter(std::string filter);
  bool Filtered() const noexcept { return filtered_; }
  void SetFiltered(bool value);

  // --- master/detail ---
  TDataSource* MasterSource() const noexcept { return masterSource_; }
  // Refuses a link that would make a dataset its own master.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const noexcept { return masterFields_; }
  void SetMasterFields(std::string fields);
  const std::string& IndexFieldNames() const noexcept { return indexFieldNames_; }
  void SetIndexFieldNames(std::string fields);
  const std::string& DetailFields() const noexcept { return detailFields_; }
  void SetDetailFields(std::string fields);
  // Clears the list, then fills it with the datasets linked to this one as
  // details, in the order they were linked.
  void GetDetailDataSets(std::vector<TDataSet*>& list) const;
  std::vector<TDataSet*> DetailDataSets() const { return details_; }

  // While disabled, details do not follow this dataset; they catch up when
  // the last EnableControls comes.
  void DisableControls() noexcept { ++disableCount_; }
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disableCount_ > 0; }

  // --- events ---
#define ZEL_DATASET_EVENT(Event, member)                                                     \
  const TDataSetNotifyEvent& Event() const noexcept { return member ? *member : NoEvent(); } \
  void Set##Event(TDataSetNotifyEvent handler) { SetEvent(member, std::move(handler)); }
  ZEL_DATASET_EVENT(BeforeOpen, beforeOpen_)
  ZEL_DATASET_EVENT(AfterOpen, afterOpen_)
  ZEL_DATASET_EVENT(BeforeClose, beforeClose_)
  ZEL_DATASET_EVENT(AfterClose, afterClose_)
  ZEL_DATASET_EVENT(BeforeInsert, beforeInsert_)
  ZEL_DATASET_EVENT(AfterInsert, afterInsert_)
  ZEL_DATASET_EVENT(BeforeEdit, beforeEdit_)
  ZEL_DATASET_EVENT(AfterEdit, afterEdit_)
  ZEL_DATASET_EVENT(BeforePost, beforePost_)
  ZEL_DATASET_EVENT(AfterPost, afterPost_)
  ZEL_DATASET_EVENT(BeforeCancel, beforeCancel_)
  ZEL_DATASET_EVENT(AfterCancel, afterCancel_)
  ZEL_DATASET_EVENT(BeforeDelete, beforeDelete_)
  ZEL_DATASET_EVENT(AfterDelete, afterDelete_)
  ZEL_DATASET_EVENT(BeforeScroll, beforeScroll_)
  ZEL_DATASET_EVENT(AfterScroll, afterScroll_)
#undef ZEL_DATASET_EVENT

 protected:
  explicit TDataSet(std::string name = {});

  // Each runs the event of the same name; subclasses may add behaviour.
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();

 private:
  friend class TField;
  friend class TDataSource;

  using RecordId = std::uint32_t;
  using Values = std::vector<std::string>;
  using EventSlot = std::unique_ptr<TDataSetNotifyEvent>;
  struct Record {
    Values values;
    bool deleted = false;
  };
  class LinkIndex;
  struct FireFrame;
  struct FilterCondition {
    std::string fieldName;
    std::string value;
    bool equal = true;
    int fieldIndex = -1;
  };

  void CheckActive() const {
    if (!Active()) ThrowClosed();
  }
  // Operations whose Before* handler is running (kOpAny: no change of
  // records, position or state at all).
  enum : unsigned {
    kOpOpen = 1u,
    kOpClose = 2u,
    kOpInsert = 4u,
    kOpEdit = 8u,
    kOpPost = 16u,
    kOpCancel = 32u,
    kOpDelete = 64u,
    kOpAny = 128u
  };
  // Refuses, with "operação em andamento", an operation started from the
  // handler of the same operation, or any change while a handler of this
  // dataset or of a detail holds kOpAny.
  void CheckIdle(unsigned op) const {
    if ((calling_ & (op | kOpAny)) != 0 || (!details_.empty() && DetailsBusy())) ThrowBusy();
  }
  bool DetailsBusy() const noexcept;
  [[noreturn]] static void ThrowBusy();
  class CallingScope;
  [[noreturn]] static void ThrowClosed();
  void CheckInactive() const;
  bool Editing() const noexcept { return state_ == dsEdit || state_ == dsInsert; }
  bool HasCurrent() const noexcept { return cursor_ < view_.size(); }
  const std::string* CurrentValue(int fieldIndex) const noexcept;
  void WriteField(TField& field, std::string&& value);
  void RenameField(TField& field, std::string name);
  void BuildFieldsFromDefs();
  std::vector<int> ResolveFieldList(std::string_view names, const TDataSet& owner) const;

  // Value vectors are recycled, so that a dataset emptied and refilled
  // allocates none in the steady state.
  Values TakeValues();
  void RecycleValues(Values&& values) noexcept;

  // Master/detail plumbing.
  TDataSet* Master() const noexcept;
  void MarkLinkDirty() noexcept;
  void ResolveLink() {
    if (linkDirty_) ResolveLinkNow();
  }
  void ResolveLinkNow();
  // The link key of the master's current record / of a record of this
  // dataset; scratch holds it when it is not a single stored value.
  std::string_view MasterKey(std::string& scratch) const;
  std::string_view KeyOf(const Values& values, std::string& scratch) const;
  bool IsMasterLinkField(int fieldIndex) const noexcept;
  // Brings the details that will refresh to dsBrowse, deepest first; with a
  // field index, only those linked through that field.
  void PrepareDetailsForMasterChange(int changedField = -1) {
    if (!details_.empty() && disableCount_ == 0) PrepareDetails(changedField);
  }
  void PrepareDetails(int changedField);
  void NotifyDetails(bool scrolled) {
    if (!details_.empty()) NotifyDetailsNow(scrolled);
  }
  void NotifyDetailsNow(bool scrolled);
  void MasterChanged(bool scrolled);
  void DetachQuietly() noexcept;
  void AddDetail(TDataSet* detail);
  void RemoveDetail(TDataSet* detail) noexcept;
  void CheckNoCycle(const TDataSet* master) const;

  // Index of link values -> record ids (ascending), kept while linked.
  void BuildIndex();

  bool PassesFilter(const Values& values) const;
  bool Visible(const Values& values);
  void ResolveFilter();
  void RebuildView();
  void MoveTo(std::size_t position, bool always);
  void ResetToFirst() noexcept;

  // Handlers run in place; one replaced while running is kept alive until
  // the outermost event of this dataset returns.
  static const TDataSetNotifyEvent& NoEvent() noexcept;
  void SetEvent(EventSlot& slot, TDataSetNotifyEvent&& handler);
  void Fire(const EventSlot& slot, unsigned op = 0);

  std::string name_;
  TDataSetState state_ = dsInactive;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TField*> fieldList_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };
  std::unordered_map<std::string, int, NameHash, NameEqual> fieldIndex_;  // name (any case) -> index
  // Changes whenever the fields do; unique across datasets.
  std::uint64_t structureStamp_ = 0;
  TFieldDefs fieldDefs_;

  std::vector<Record> records_;
  std::vector<Values> spareValues_;
  std::vector<RecordId> view_;  // visible records, in order
  std::size_t cursor_ = 0;      // position in view_
  bool bof_ = true;
  bool eof_ = true;

  Values buffer_;  // pending record in dsEdit/dsInsert
  RecordId editId_ = 0;
  std::size_t savedCursor_ = 0;  // current position before Append
  bool modified_ = false;
  bool checkRequired_ = false;

  std::string filter_;
  bool filtered_ = false;
  std::vector<FilterCondition> filterConditions_;

  TDataSource* masterSource_ = nullptr;
  std::string masterFields_;
  std::string indexFieldNames_;
  std::string detailFields_;
  bool linkDirty_ = true;
  bool linked_ = false;
  std::vector<int> masterLinkFields_;  // in the master; meaningful while linked_
  std::vector<int> detailLinkFields_;  // in this dataset; meaningful while linked_
  // What the link fields were resolved against, so that reopening does not
  // resolve the names again.
  struct ResolvedLink {
    bool valid = false;
    const TDataSet* master = nullptr;
    std::uint64_t masterStamp = 0;
    std::uint64_t ownStamp = 0;
    std::string masterFields;
    std::string detailFields;
  } resolved_;
  std::string currentKey_;
  std::string keyScratch_[2];
  std::unique_ptr<LinkIndex> index_;

  std::vector<TDataSource*> sources_;  // data sources naming this dataset
  std::vector<TDataSet*> details_;     // linked details, in link order
  int disableCount_ = 0;
  bool pendingNotify_ = false;

  EventSlot beforeOpen_, afterOpen_, beforeClose_, afterClose_;
  EventSlot beforeInsert_, afterInsert_, beforeEdit_, afterEdit_;
  EventSlot beforePost_, afterPost_, beforeCancel_, afterCancel_;
  EventSlot beforeDelete_, afterDelete_, beforeScroll_, afterScroll_;
  FireFrame* firing_ = nullptr;  // innermost running event
  unsigned calling_ = 0;         // kOp* of the running Before* handlers
  std::vector<EventSlot> retired_;
};

inline const std::string* TDataSet::CurrentValue(int fieldIndex) const noexcept {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return nullptr;
  const auto index = static_cast<std::size_t>(fieldIndex);
  if (Editing()) return &buffer_[index];
  if (state_ == dsBrowse && HasCurrent()) return &records_[view_[cursor_]].values[index];
  return nullptr;
}

inline std::string_view TField::AsStringView() const noexcept {
  const std::string* value = dataSet_ ? dataSet_->CurrentValue(index_) : nullptr;
  return value ? std::string_view(*value) : std::string_view();
}

inline bool TField::IsNull() const {
  const std::string* value = dataSet_ ? dataSet_->CurrentValue(index_) : nullptr;
  return !value || value->empty();
}

// The in-memory dataset to create.
class ZEL_DATASET_EXPORT TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(std::string name = {}) : TDataSet(std::move(name)) {}
};

// Names one dataset (not owned) and carries the details linked to it. Either
// side may be destroyed first: the other is detached, and a detail left
// without master shows all its records.
class ZEL_DATASET_EXPORT TDataSource {
 public:
  explicit TDataSource(TDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TDataSet* DataSet() const noexcept { return dataSet_; }
  // The details linked through this source follow the new dataset.
  void SetDataSet(TDataSet* dataSet);
  TDataSetState State() const noexcept { return dataSet_ ? dataSet_->State() : dsInactive; }

 private:
  friend class TDataSet;

  std::string name_;
  TDataSet* dataSet_ = nullptr;
  std::vector<TDataSet*> details_;  // datasets whose MasterSource is this
};

inline TDataSet* TDataSet::Master() const noexcept { return masterSource_ ? masterSource_->dataSet_ : nullptr; }

}  // namespace zel::data
