// Data-sources JSON: a list of data sources whose datasets may carry detail
// datasets becomes one JSON text, and such a text becomes datasets again.
//
// Text layout (every form): an array with one object per top-level dataset of
// the list (one no dataset of the list holds as a detail); a dataset object
// holds "Items" (one array per record) and "Name"; a record array holds one
// field entry per field ("Name", "Value" as text, "Size", "Type" "string"),
// then one detail entry per detail dataset (a dataset object of the detail's
// rows under that record, plus "Type" "dataset", "IndexFieldNames" and
// "MasterFields"). A dataset without rows is written as one record of empty
// values. No white space anywhere.
//
// Two text forms exist:
//  - Units zelSerializer2 to zelSerializer6 write the same text. Keys stand in
//    the fixed orders: field entry "Value","Type","Size","Name"; detail entry
//    "Items","IndexFieldNames","MasterFields","Type","Name"; dataset object
//    "Items","Name". Strings get only four replacements: " -> \", \ -> \\,
//    / -> \/, NUL -> \u0000; every other byte, control characters included,
//    is written unchanged, so non-ASCII text stays as its UTF-8 characters.
//  - Unit zelSerializer writes keys in the order set: field entry
//    "Name","Value","Size","Type"; detail entry "Name","Items","Type",
//    "IndexFieldNames","MasterFields"; dataset object "Name","Items". Each
//    byte of the UTF-8 text becomes one character (so "ç", bytes C3 A7, is
//    written as the two characters U+00C3 U+00A7, encoded in the UTF-8
//    result); ", \ and / get a backslash; BS, TAB, LF, FF, CR become \b, \t,
//    \n, \f, \r; other bytes below 32 become \u00XX (upper-case hex).
//
// In both forms a byte that is not part of valid UTF-8 is written as the
// escape of U+DC00 plus the byte ("\udcff" in the compact form, "\uDCFF" in
// the other), so the text stays valid UTF-8 and reads back byte for byte;
// valid UTF-8 never gives those lone surrogates, so other text is unchanged.
//
// The readers read their own form back (and any JSON of the same shape,
// \uXXXX escapes with surrogate pairs included). Rebuilt datasets take their
// fields in the reverse order of the entries, each a string field (size from
// "Size" when not 0, display width 20). With several details per dataset,
// each detail entry is loaded into the dataset built from that same entry.
// Master rows with equal link values share their detail rows, which the
// writer repeats under each; a repeated detail entry is read once.
// Nesting is bounded (kMaxJsonDepth); a failed read frees all it built.
//
// The writer moves every dataset it walks to its end and restores nothing.
// Nothing here keeps state or takes a lock; calls on different lists may run
// at once.
#pragma once

#include "zelgov/zelGovExport.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/dataset.h"
#include "zel/platform/exception.h"

namespace zel {

class TzelBaseDataSetComponent;

// A text the readers cannot use, or a list the writers cannot walk (a data
// source without dataset). Dataset failures come as data::EDatabaseError.
class ZEL_GOV16_EXPORT EzelSerializerException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EzelSerializerException"; }
};

// Deepest nesting of arrays and objects the readers accept.
inline constexpr int kMaxJsonDepth = 512;

// What a reader rebuilt: the data sources in order (each dataset's source
// before those of its details) together with everything they point at. The
// list owns the data sources, the datasets and, for the wrapper-building
// units, the wrappers that hold the datasets; all are freed with it.
class ZEL_GOV16_EXPORT TzelDataSourceList {
 public:
  TzelDataSourceList();
  ~TzelDataSourceList();
  TzelDataSourceList(TzelDataSourceList&&) noexcept;
  TzelDataSourceList& operator=(TzelDataSourceList&&) noexcept;

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  // REQUIRES: 0 <= index < Count().
  data::TDataSource* Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  data::TDataSource* operator[](int index) const { return Items(index); }
  // The list as the writers take it.
  const std::vector<data::TDataSource*>& DataSources() const noexcept { return items_; }
  // The wrapper holding the dataset of Items(index), or null when the unit
  // builds plain datasets.
  TzelBaseDataSetComponent* Wrapper(int index) const;

 private:
  friend class TzelDataSourceListBuilder;

  // Destroyed in reverse order: sources first, then wrappers and datasets.
  std::vector<std::unique_ptr<data::TDataSet>> dataSets_;
  std::vector<std::unique_ptr<TzelBaseDataSetComponent>> wrappers_;
  std::vector<TzelBaseDataSetComponent*> wrapperOf_;  // parallel to items_
  std::vector<std::unique_ptr<data::TDataSource>> sources_;
  std::vector<data::TDataSource*> items_;
};

// In every unit: SerializeTDataSourceList gives "" for no list (null) or an
// empty list, and fails with the dataset's error when a dataset cannot be
// walked; DeSerializeTDataSourceList gives an empty list for "".
// REQUIRES (writer): every data source names an open dataset.

// Byte-per-character form; the reader builds data::TClientDataSet.
namespace zelSerializer {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer

// Compact form; the reader builds data::TClientDataSet.
namespace zelSerializer2 {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer2

// Compact form (the one the print component uses); the reader builds
// zelDataSet::TzelDataSet wrappers, the data sources naming their datasets.
namespace zelSerializer3 {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer3

// As zelSerializer3.
namespace zelSerializer4 {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer4

// Compact form; the reader builds zelDataSet2::TzelDataSet.
namespace zelSerializer5 {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer5

// As zelSerializer5.
namespace zelSerializer6 {
ZEL_GOV16_EXPORT std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list);
inline std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>& list) {
  return SerializeTDataSourceList(&list);
}
ZEL_GOV16_EXPORT TzelDataSourceList DeSerializeTDataSourceList(std::string_view text);
}  // namespace zelSerializer6

}  // namespace zel
