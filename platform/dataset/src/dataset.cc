#include <algorithm>

#include "text.h"
#include "zel/platform/dataset.h"

namespace zel::data {

namespace {

constexpr const char* kNotEditing = "Dataset não está em modo de edição ou inserção";
constexpr const char* kClosed = "Operação não permitida em um dataset fechado";
constexpr const char* kOpen = "Operação não permitida em um dataset aberto";
constexpr const char* kEmpty = "Operação não permitida em um dataset vazio";

[[noreturn]] void FieldNotFound(std::string_view name) {
  throw EDatabaseError("Campo '" + std::string(name) + "' não encontrado");
}

void AppendKeyPart(std::string& key, const std::string& value) {
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

template <class T>
void EraseValue(std::vector<T>& items, const T& value) {
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

// Runs a handler through a copy, so that it may replace itself.
void Fire(const TDataSetNotifyEvent& handler, TDataSet& dataSet) {
  if (!handler) return;
  TDataSetNotifyEvent copy = handler;
  copy(dataSet);
}

}  // namespace

// --------------------------------------------------------------- life cycle

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}

TDataSet::~TDataSet() {
  if (masterSource_) {
    EraseValue(masterSource_->details_, this);
    if (masterSource_->dataSet_) masterSource_->dataSet_->RemoveDetail(this);
    masterSource_ = nullptr;
  }
  // The sources stay alive with their details, now without a master.
  for (TDataSource* source : sources_) source->dataSet_ = nullptr;
  sources_.clear();
  const auto details = details_;
  details_.clear();
  for (TDataSet* detail : details) detail->DetachQuietly();
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(kClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(kOpen);
}

void TDataSet::BuildFieldsFromDefs() {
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

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    if (fields_.empty()) BuildFieldsFromDefs();
    if (fields_.empty()) throw EDatabaseError("Dataset '" + name_ + "' sem campos definidos");
    state_ = dsBrowse;
    MarkLinkDirty();
    try {
      if (filtered_) ResolveFilter();
      ResolveLink();
    } catch (...) {
      state_ = dsInactive;
      throw;
    }
    currentKey_ = linked_ ? MasterKey() : std::string();
    RebuildView();
    ResetToFirst();
    NotifyDetails(true);
    DoAfterOpen();
    if (!view_.empty()) DoAfterScroll();
    return;
  }
  DoBeforeClose();
  PrepareDetailsForMasterChange();
  buffer_.clear();
  modified_ = false;
  state_ = dsInactive;
  view_.clear();
  ResetToFirst();
  linked_ = false;
  index_.clear();
  MarkLinkDirty();
  NotifyDetails(true);
  DoAfterClose();
}

void TDataSet::CreateDataSet() {
  if (Active()) Close();
  if (fields_.empty()) BuildFieldsFromDefs();
  if (fields_.empty()) throw EDatabaseError("Dataset '" + name_ + "' sem campos definidos");
  records_.clear();
  index_.clear();
  Open();
}

void TDataSet::EmptyDataSet() {
  CheckActive();
  if (Editing()) Cancel();
  PrepareDetailsForMasterChange();
  records_.clear();
  index_.clear();
  view_.clear();
  ResetToFirst();
  NotifyDetails(true);
}

// ---------------------------------------------------------------- structure

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  if (!field) throw EDatabaseError("Campo inválido");
  CheckInactive();
  if (field->dataSet_) throw EDatabaseError("Campo '" + field->fieldName_ + "' já pertence a um dataset");
  if (field->fieldName_.empty()) throw EDatabaseError("Nome de campo vazio");
  std::string key = detail::LowerAscii(field->fieldName_);
  if (fieldIndex_.count(key)) throw EDatabaseError("Campo '" + field->fieldName_ + "' duplicado");
  TField& ref = *field;
  fields_.reserve(fields_.size() + 1);
  fieldList_.reserve(fieldList_.size() + 1);
  fieldIndex_.emplace(std::move(key), static_cast<int>(fields_.size()));
  ref.dataSet_ = this;
  ref.index_ = static_cast<int>(fields_.size());
  fieldList_.push_back(&ref);
  fields_.push_back(std::move(field));
  for (Record& record : records_) {
    if (!record.deleted) record.values.emplace_back();
  }
  MarkLinkDirty();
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

TField* TDataSet::FindField(std::string_view fieldName) const noexcept {
  auto it = fieldIndex_.find(detail::LowerAscii(fieldName));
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
  std::string oldKey = detail::LowerAscii(field.fieldName_);
  std::string newKey = detail::LowerAscii(name);
  if (newKey != oldKey && fieldIndex_.count(newKey)) throw EDatabaseError("Campo '" + name + "' duplicado");
  fieldIndex_.erase(oldKey);
  fieldIndex_[newKey] = field.index_;
  field.fieldName_ = std::move(name);
  MarkLinkDirty();
}

std::vector<int> TDataSet::ResolveFieldList(std::string_view names, const TDataSet& owner) const {
  std::vector<int> result;
  for (const std::string& name : detail::SplitNames(names)) {
    result.push_back(owner.FieldByName(name).Index());
  }
  return result;
}

// ------------------------------------------------------------------- values

const std::string* TDataSet::CurrentValue(int fieldIndex) const noexcept {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return nullptr;
  const auto index = static_cast<std::size_t>(fieldIndex);
  if (Editing()) return &buffer_[index];
  if (state_ == dsBrowse && HasCurrent()) return &records_[view_[cursor_]].values[index];
  return nullptr;
}

void TDataSet::WriteField(TField& field, std::string value) {
  if (!Editing()) throw EDatabaseError(kNotEditing);
  field.Validate(value);
  const auto index = static_cast<std::size_t>(field.Index());
  const bool link = buffer_[index] != value && IsMasterLinkField(field.Index());
  if (link) {
    PrepareDetailsForMasterChange(field.Index());
    if (!Editing()) throw EDatabaseError(kNotEditing);
  }
  buffer_[index] = std::move(value);
  modified_ = true;
  if (field.onChange_) {
    TField::TFieldNotifyEvent handler = field.onChange_;
    handler(field);
  }
  if (link) NotifyDetails(false);
}

// ------------------------------------------------------------------ editing

void TDataSet::Append() {
  CheckActive();
  DoBeforeInsert();
  CheckBrowseMode();
  DoBeforeScroll();
  ResolveLink();
  PrepareDetailsForMasterChange();
  std::vector<std::string> buffer(fields_.size());
  if (linked_) {
    const TDataSet* master = Master();
    for (std::size_t i = 0; i < masterLinkFields_.size(); ++i) {
      const std::string* value = master->CurrentValue(masterLinkFields_[i]);
      const auto target = static_cast<std::size_t>(detailLinkFields_[i]);
      if (value) buffer[target] = fields_[target]->Normalize(*value);
    }
  }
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
  if (!HasCurrent()) {
    Append();
    return;
  }
  DoBeforeEdit();
  if (Editing() || !HasCurrent()) return;
  editId_ = view_[cursor_];
  buffer_ = records_[editId_].values;
  state_ = dsEdit;
  modified_ = false;
  DoAfterEdit();
}

void TDataSet::Post() {
  CheckActive();
  if (!Editing()) return;
  DoBeforePost();
  if (!Editing()) return;
  for (auto& field : fields_) field->ValidatePost();
  const bool visible = Visible(buffer_);
  if (!visible) {
    // The current record will change under the details.
    PrepareDetailsForMasterChange();
    if (!Editing()) return;
  }
  if (state_ == dsInsert) {
    const auto id = static_cast<RecordId>(records_.size());
    records_.push_back(Record{std::move(buffer_), false});
    if (linked_) IndexAdd(KeyOf(records_.back().values), id);
    if (visible) {
      view_.push_back(id);
      cursor_ = view_.size() - 1;
    } else {
      cursor_ = view_.empty() ? 0 : std::min(savedCursor_, view_.size() - 1);
    }
  } else {
    Record& record = records_[editId_];
    if (linked_) {
      std::string oldKey = KeyOf(record.values);
      std::string newKey = KeyOf(buffer_);
      if (oldKey != newKey) {
        IndexRemove(oldKey, editId_);
        IndexAdd(newKey, editId_);
      }
    }
    record.values = std::move(buffer_);
    if (!visible) {
      std::size_t position = cursor_;
      if (!HasCurrent() || view_[position] != editId_) {
        position = static_cast<std::size_t>(std::find(view_.begin(), view_.end(), editId_) - view_.begin());
      }
      if (position < view_.size()) view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(position));
      if (cursor_ >= view_.size()) cursor_ = view_.empty() ? 0 : view_.size() - 1;
    }
  }
  buffer_.clear();
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = view_.empty();
  if (!visible) NotifyDetails(true);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!Editing()) return;
  DoBeforeCancel();
  if (!Editing()) return;
  const bool inserting = state_ == dsInsert;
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
  buffer_.clear();
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = view_.empty();
  if (notify) NotifyDetails(inserting);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (!HasCurrent()) throw EDatabaseError(kEmpty);
  DoBeforeDelete();
  DoBeforeScroll();
  PrepareDetailsForMasterChange();
  if (!HasCurrent()) throw EDatabaseError(kEmpty);
  const RecordId id = view_[cursor_];
  Record& record = records_[id];
  if (linked_) IndexRemove(KeyOf(record.values), id);
  record.deleted = true;
  std::vector<std::string>().swap(record.values);
  view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(cursor_));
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
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  bof_ = false;
  if (cursor_ + 1 < view_.size()) {
    eof_ = false;
    MoveTo(cursor_ + 1, false);
  } else {
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  eof_ = false;
  if (cursor_ > 0) {
    bof_ = false;
    MoveTo(cursor_ - 1, false);
  } else {
    bof_ = true;
  }
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  if (view_.empty()) {
    ResetToFirst();
    return;
  }
  bof_ = false;
  eof_ = true;
  MoveTo(view_.size() - 1, true);
}

int TDataSet::RecNo() const noexcept {
  if (state_ == dsInsert || !HasCurrent()) return 0;
  return static_cast<int>(cursor_) + 1;
}

void TDataSet::SetRecNo(int value) {
  CheckActive();
  CheckBrowseMode();
  if (value < 1 || value > RecordCount()) {
    throw EDatabaseError("Registro " + std::to_string(value) + " fora do intervalo (1.." +
                         std::to_string(RecordCount()) + ")");
  }
  bof_ = eof_ = false;
  MoveTo(static_cast<std::size_t>(value - 1), false);
}

bool TDataSet::Locate(std::string_view keyFields, const std::vector<std::string>& values,
                      TLocateOptions options) {
  CheckActive();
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
    conditions.push_back(FilterCondition{std::move(parsed.fieldName), std::move(parsed.value), parsed.equal, -1});
  }
  const bool apply = Active() && filtered_;
  if (apply) {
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
    if (value) {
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

bool TDataSet::PassesFilter(const std::vector<std::string>& values) const {
  if (!filtered_) return true;
  for (const auto& condition : filterConditions_) {
    if (condition.fieldIndex < 0) return false;
    const bool equal = values[static_cast<std::size_t>(condition.fieldIndex)] == condition.value;
    if (equal != condition.equal) return false;
  }
  return true;
}

bool TDataSet::Visible(const std::vector<std::string>& values) const {
  if (linked_ && KeyOf(values) != currentKey_) return false;
  return PassesFilter(values);
}

void TDataSet::RebuildView() {
  view_.clear();
  if (!Active()) return;
  if (linked_) {
    auto it = index_.find(currentKey_);
    if (it == index_.end()) return;
    view_.reserve(it->second.size());
    for (RecordId id : it->second) {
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

TDataSet* TDataSet::Master() const noexcept { return masterSource_ ? masterSource_->dataSet_ : nullptr; }

void TDataSet::MarkLinkDirty() noexcept {
  linkDirty_ = true;
  for (TDataSet* detail : details_) detail->linkDirty_ = true;
}

void TDataSet::ResolveLink() {
  if (!linkDirty_) return;
  linked_ = false;
  index_.clear();
  masterLinkFields_.clear();
  detailLinkFields_.clear();
  TDataSet* master = Master();
  const auto masterNames = detail::SplitNames(masterFields_);
  if (!Active() || !master || !master->Active() || masterNames.empty()) {
    linkDirty_ = false;
    return;
  }
  const std::string& detailText =
      !detailFields_.empty() ? detailFields_ : !indexFieldNames_.empty() ? indexFieldNames_ : masterFields_;
  const auto detailNames = detail::SplitNames(detailText);
  if (detailNames.size() < masterNames.size()) {
    throw EDatabaseError("Dataset '" + name_ + "': campos de ligação '" + detailText +
                         "' insuficientes para os campos mestres '" + masterFields_ + "'");
  }
  std::vector<int> masterFields;
  std::vector<int> detailFields;
  for (std::size_t i = 0; i < masterNames.size(); ++i) {
    masterFields.push_back(master->FieldByName(masterNames[i]).Index());
    detailFields.push_back(FieldByName(detailNames[i]).Index());
  }
  masterLinkFields_ = std::move(masterFields);
  detailLinkFields_ = std::move(detailFields);
  linked_ = true;
  linkDirty_ = false;
  BuildIndex();
}

std::string TDataSet::KeyOf(const std::vector<std::string>& values) const {
  if (detailLinkFields_.size() == 1) return values[static_cast<std::size_t>(detailLinkFields_[0])];
  std::string key;
  for (int field : detailLinkFields_) AppendKeyPart(key, values[static_cast<std::size_t>(field)]);
  return key;
}

std::string TDataSet::MasterKey() const {
  const TDataSet* master = Master();
  static const std::string kEmptyValue;
  auto valueOf = [&](int field) -> const std::string& {
    const std::string* value = master ? master->CurrentValue(field) : nullptr;
    return value ? *value : kEmptyValue;
  };
  if (masterLinkFields_.size() == 1) return valueOf(masterLinkFields_[0]);
  std::string key;
  for (int field : masterLinkFields_) AppendKeyPart(key, valueOf(field));
  return key;
}

bool TDataSet::IsMasterLinkField(int fieldIndex) const noexcept {
  for (const TDataSet* detail : details_) {
    if (!detail->Active()) continue;
    if (detail->linkDirty_) return true;
    if (detail->linked_ &&
        std::find(detail->masterLinkFields_.begin(), detail->masterLinkFields_.end(), fieldIndex) !=
            detail->masterLinkFields_.end()) {
      return true;
    }
  }
  return false;
}

void TDataSet::PrepareDetailsForMasterChange(int changedField) {
  if (details_.empty() || disableCount_ > 0) return;
  const auto details = details_;
  for (TDataSet* detail : details) {
    if (!detail->Active() || !(detail->linked_ || detail->linkDirty_)) continue;
    if (changedField >= 0 && !detail->linkDirty_ &&
        std::find(detail->masterLinkFields_.begin(), detail->masterLinkFields_.end(), changedField) ==
            detail->masterLinkFields_.end()) {
      continue;
    }
    detail->PrepareDetailsForMasterChange();
    if (detail->Editing()) detail->CheckBrowseMode();
  }
}

void TDataSet::NotifyDetails(bool scrolled) {
  if (details_.empty()) return;
  if (disableCount_ > 0) {
    pendingNotify_ = true;
    return;
  }
  const auto details = details_;
  for (TDataSet* detail : details) detail->MasterChanged(scrolled);
}

void TDataSet::MasterChanged(bool scrolled) {
  if (!Active()) return;
  const bool wasLinked = linked_;
  const bool wasDirty = linkDirty_;
  if (!wasLinked && !wasDirty) return;
  // A value change that leaves this detail's key alone changes nothing here.
  if (!scrolled && !wasDirty && MasterKey() == currentKey_) return;
  if (Editing()) CheckBrowseMode();
  try {
    ResolveLink();
  } catch (...) {
    RebuildView();
    ResetToFirst();
    throw;
  }
  currentKey_ = linked_ ? MasterKey() : std::string();
  RebuildView();
  ResetToFirst();
  DoAfterScroll();
  NotifyDetails(true);
}

void TDataSet::DetachQuietly() noexcept {
  linkDirty_ = true;
  linked_ = false;
  index_.clear();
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
    view_.clear();
    ResetToFirst();
  }
}

void TDataSet::AddDetail(TDataSet* detail) {
  if (std::find(details_.begin(), details_.end(), detail) == details_.end()) details_.push_back(detail);
}

void TDataSet::RemoveDetail(TDataSet* detail) noexcept { EraseValue(details_, detail); }

void TDataSet::CheckNoCycle(const TDataSet* master) const {
  for (const TDataSet* ancestor = master; ancestor; ancestor = ancestor->Master()) {
    if (ancestor == this) {
      throw EDatabaseError("Dataset '" + name_ + "': ligação mestre/detalhe circular");
    }
  }
}

void TDataSet::SetMasterSource(TDataSource* source) {
  if (source == masterSource_) return;
  if (source) CheckNoCycle(source->dataSet_);
  if (Active()) CheckBrowseMode();
  if (masterSource_) {
    EraseValue(masterSource_->details_, this);
    if (masterSource_->dataSet_) masterSource_->dataSet_->RemoveDetail(this);
  }
  masterSource_ = source;
  if (source) {
    source->details_.push_back(this);
    if (source->dataSet_) source->dataSet_->AddDetail(this);
  }
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetMasterFields(std::string fields) {
  if (fields == masterFields_) return;
  if (Active()) CheckBrowseMode();
  masterFields_ = std::move(fields);
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetIndexFieldNames(std::string fields) {
  if (fields == indexFieldNames_) return;
  if (Active()) CheckBrowseMode();
  indexFieldNames_ = std::move(fields);
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::SetDetailFields(std::string fields) {
  if (fields == detailFields_) return;
  if (Active()) CheckBrowseMode();
  detailFields_ = std::move(fields);
  linkDirty_ = true;
  MasterChanged(true);
}

void TDataSet::GetDetailDataSets(std::vector<TDataSet*>& list) const { list = details_; }

void TDataSet::EnableControls() {
  if (disableCount_ > 0) --disableCount_;
  if (disableCount_ == 0 && pendingNotify_) {
    pendingNotify_ = false;
    NotifyDetails(true);
  }
}

// -------------------------------------------------------------------- index

void TDataSet::BuildIndex() {
  index_.clear();
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& record = records_[id];
    if (!record.deleted) index_[KeyOf(record.values)].push_back(static_cast<RecordId>(id));
  }
}

void TDataSet::IndexAdd(const std::string& key, RecordId id) {
  auto& bucket = index_[key];
  if (bucket.empty() || bucket.back() < id) {
    bucket.push_back(id);
  } else {
    bucket.insert(std::lower_bound(bucket.begin(), bucket.end(), id), id);
  }
}

void TDataSet::IndexRemove(const std::string& key, RecordId id) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  auto& bucket = it->second;
  auto position = std::lower_bound(bucket.begin(), bucket.end(), id);
  if (position != bucket.end() && *position == id) bucket.erase(position);
  if (bucket.empty()) index_.erase(it);
}

// ------------------------------------------------------------------- events

void TDataSet::DoBeforeOpen() { Fire(beforeOpen_, *this); }
void TDataSet::DoAfterOpen() { Fire(afterOpen_, *this); }
void TDataSet::DoBeforeClose() { Fire(beforeClose_, *this); }
void TDataSet::DoAfterClose() { Fire(afterClose_, *this); }
void TDataSet::DoBeforeInsert() { Fire(beforeInsert_, *this); }
void TDataSet::DoAfterInsert() { Fire(afterInsert_, *this); }
void TDataSet::DoBeforeEdit() { Fire(beforeEdit_, *this); }
void TDataSet::DoAfterEdit() { Fire(afterEdit_, *this); }
void TDataSet::DoBeforePost() { Fire(beforePost_, *this); }
void TDataSet::DoAfterPost() { Fire(afterPost_, *this); }
void TDataSet::DoBeforeCancel() { Fire(beforeCancel_, *this); }
void TDataSet::DoAfterCancel() { Fire(afterCancel_, *this); }
void TDataSet::DoBeforeDelete() { Fire(beforeDelete_, *this); }
void TDataSet::DoAfterDelete() { Fire(afterDelete_, *this); }
void TDataSet::DoBeforeScroll() { Fire(beforeScroll_, *this); }
void TDataSet::DoAfterScroll() { Fire(afterScroll_, *this); }

// --------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  if (dataSet_) {
    for (TDataSet* detail : details_) dataSet_->RemoveDetail(detail);
    EraseValue(dataSet_->sources_, this);
    dataSet_ = nullptr;
  }
  const auto details = details_;
  details_.clear();
  for (TDataSet* detail : details) {
    detail->masterSource_ = nullptr;
    detail->DetachQuietly();
  }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet) {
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
  const auto details = details_;
  for (TDataSet* detail : details) {
    detail->linkDirty_ = true;
    detail->MasterChanged(true);
  }
}

}  // namespace zel::data
