#include <charconv>
#include <cmath>
#include <system_error>

#include "text.h"
#include "zel/platform/dataset.h"

namespace zel::data {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseInteger(std::string_view text, std::int64_t& result) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  return error == std::errc() && end == text.data() + text.size();
}

[[noreturn]] void NotInteger(std::string_view text) {
  throw EDatabaseError("'" + std::string(text) + "' não é um valor inteiro válido");
}

}  // namespace

TField::TField(std::string fieldName, int size) : fieldName_(std::move(fieldName)), size_(size < 0 ? 0 : size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
  if (name == fieldName_) return;
  if (dataSet_) {
    dataSet_->RenameField(*this, std::move(name));
  } else {
    fieldName_ = std::move(name);
  }
}

int TField::DisplayWidth() const noexcept {
  if (displayWidth_ > 0) return displayWidth_;
  return size_ > 0 ? size_ : TStringField::kDefaultSize;
}

void TField::SetSize(int size) {
  if (dataSet_) dataSet_->CheckInactive();
  size_ = size < 0 ? 0 : size;
}

std::string TField::AsString() const { return std::string(AsStringView()); }

void TField::SetAsString(std::string_view value) {
  if (!dataSet_) throw EDatabaseError("Campo '" + fieldName_ + "' não pertence a um dataset");
  dataSet_->WriteField(*this, Normalize(value));
}

std::int64_t TField::AsInteger() const {
  std::string text = AsString();
  if (Trim(text).empty()) return 0;
  std::int64_t result = 0;
  if (!ParseInteger(text, result)) NotInteger(text);
  return result;
}

void TField::SetAsInteger(std::int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  SetAsString(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

double TField::AsFloat() const {
  std::string text(Trim(AsString()));
  if (text.empty()) return 0.0;
  for (auto& c : text) {
    if (c == ',') c = '.';
  }
  std::string_view digits(text);
  if (digits.front() == '+') digits.remove_prefix(1);
  double result = 0.0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw EDatabaseError("'" + text + "' não é um valor numérico válido");
  }
  return result;
}

void TField::SetAsFloat(double value) {
  if (!std::isfinite(value)) throw EDatabaseError("Valor numérico inválido para o campo '" + fieldName_ + "'");
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  SetAsString(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void TField::ValidatePost() {
  if (required_ && dataSet_ && dataSet_->CheckRequired() && IsNull()) {
    throw EDatabaseError("Campo '" + DisplayLabel() + "' deve ser preenchido");
  }
}

std::string TField::Normalize(std::string_view value) const { return detail::Utf8Left(value, size_); }

void TField::Validate(const std::string& value) {
  if (!onValidate_) return;
  // A copy: the handler may replace itself while it runs.
  const TFieldValidateEvent handler = onValidate_;
  handler(*this, value);
}

std::string TIntegerField::Normalize(std::string_view value) const {
  if (Trim(value).empty()) return {};
  std::int64_t number = 0;
  if (!ParseInteger(value, number)) NotInteger(value);
  return std::to_string(number);
}

TFieldDef& TFieldDefs::Add(std::string name, int size, bool required, TFieldType dataType) {
  items_.push_back(TFieldDef{std::move(name), size, required, dataType});
  return items_.back();
}

}  // namespace zel::data
