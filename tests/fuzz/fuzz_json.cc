// Data-sources JSON: reading any text fails cleanly or gives datasets whose
// text reads again; datasets built from the input (master and detail, values
// of any bytes, repeated link values) come back exactly in every form.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zelgov/zelSerializer.h"

namespace {

using zel::data::TClientDataSet;
using zel::data::TDataSet;
using zel::data::TDataSource;
using Sources = std::vector<TDataSource*>;
using Rows = std::vector<std::vector<std::string>>;

// Pairs the two directions of one JSON form. Text from a unit's write goes back only to the same
// unit's read, so the forms are not tested against each other.
struct Unit {
  std::function<std::string(const Sources&)> write;
  std::function<zel::TzelDataSourceList(std::string_view)> read;
};

// Built on the first call and kept for the whole run. Both checks below loop over this table, so a
// form added here gets both.
const std::vector<Unit>& Units() {
  static const std::vector<Unit> units = {
      {[](const Sources& l) { return zel::zelSerializer::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zel::zelSerializer::DeSerializeTDataSourceList(t); }},
      {[](const Sources& l) { return zel::zelSerializer2::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zel::zelSerializer2::DeSerializeTDataSourceList(t); }},
      {[](const Sources& l) { return zel::zelSerializer3::SerializeTDataSourceList(l); },
       [](std::string_view t) { return zel::zelSerializer3::DeSerializeTDataSourceList(t); }},
  };
  return units;
}

// Moves the dataset's cursor and leaves it at Eof. For a linked detail, the rows seen depend on
// where the master stands at the time of the call.
Rows Visible(TDataSet& dataSet, const std::vector<std::string>& fields) {
  Rows rows;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    std::vector<std::string> row;
    for (const std::string& f : fields) row.push_back(dataSet.FieldByName(f).AsString());
    rows.push_back(row);
  }
  return rows;
}

// Master rows, then for each master row the detail rows it shows.
std::vector<Rows> Snapshot(TDataSet& master, const std::vector<std::string>& masterFields, TDataSet& detail,
                           const std::vector<std::string>& detailFields) {
  std::vector<Rows> out{Visible(master, masterFields)};
  // First() is needed again because Visible left the master at Eof. Two master rows give three
  // entries: the master's rows, then one detail block for each. Master rows with the same link
  // value show the same block.
  for (master.First(); !master.Eof(); master.Next()) out.push_back(Visible(detail, detailFields));
  return out;
}

void ReadAnything(const std::string& text) {
  for (const Unit& unit : Units()) {
    std::string again;
    try {
      zel::TzelDataSourceList list = unit.read(text);
      // Writing stands inside this try too, so a project exception from the writer passes as a
      // refusal. An exception of another type is not caught and ends the run.
      again = unit.write(list.DataSources());
    } catch (const zel::Exception&) {
      continue;
    }
    try {
      // Only acceptance is tested here, as arbitrary text has no expected rows. RoundTrip compares
      // contents.
      unit.read(again);
    } catch (const zel::Exception& e) {
      zel::fuzz::Fail("the writer's text does not read back", again + "\n" + e.what());
    }
  }
}

void RoundTrip(FuzzedDataProvider& in) {
  TClientDataSet master("M");
  TDataSource ms(&master);
  TClientDataSet detail("D");
  TDataSource ds(&detail);
  const int masterExtra = in.ConsumeIntegralInRange(0, 2);
  const int detailExtra = in.ConsumeIntegralInRange(1, 2);
  std::vector<std::string> masterFields{"K"}, detailFields{"K"};
  master.AddStringField("K", 0);
  // emplace_back returns the new name, so the list and the dataset get the same one: masterExtra 2
  // gives K, M0, M1.
  for (int i = 0; i < masterExtra; ++i) master.AddStringField(masterFields.emplace_back("M" + std::to_string(i)), 0);
  detail.AddStringField("K", 0);
  for (int i = 0; i < detailExtra; ++i) detail.AddStringField(detailFields.emplace_back("D" + std::to_string(i)), 0);
  detail.SetMasterSource(&ms);
  detail.SetMasterFields("K");
  detail.SetIndexFieldNames("K");
  master.CreateDataSet();
  detail.CreateDataSet();
  // Link values are never empty: the text gives a master row without detail
  // rows one detail record of empty values, which no such master shows.
  const int masterRows = in.ConsumeIntegralInRange(1, 4);
  for (int r = 0; r < masterRows; ++r) {
    // Link values are "1", "2" or "3", so four master rows must repeat at least one.
    std::vector<std::string> values{std::string(1, static_cast<char>('1' + in.ConsumeIntegralInRange(0, 2)))};
    // Up to 12 bytes of any value, which need not be valid UTF-8, though the written text must be.
    for (int i = 0; i < masterExtra; ++i) values.push_back(in.ConsumeRandomLengthString(12));
    master.AppendRecord(values);
    const int detailRows = in.ConsumeIntegralInRange(0, 3);
    for (int d = 0; d < detailRows; ++d) {
      std::vector<std::string> dv{values[0]};
      for (int i = 0; i < detailExtra; ++i) dv.push_back(in.ConsumeRandomLengthString(12));
      detail.AppendRecord(dv);
    }
  }
  // Taken before writing, and it leaves the master at Eof, so a writer must go back to the first
  // row itself.
  const std::vector<Rows> expected = Snapshot(master, masterFields, detail, detailFields);
  // Only the master's source is listed; the detail has to be found through its link to ms.
  const Sources list{&ms};
  for (const Unit& unit : Units()) {
    const std::string text = unit.write(list);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(text), "the JSON text is not UTF-8", text);
    zel::TzelDataSourceList read;
    try {
      read = unit.read(text);
    } catch (const zel::Exception& e) {
      zel::fuzz::Fail("the writer's text does not read back", text + "\n" + e.what());
    }
    // Must precede the indexing below, which takes the master at 0 and the detail at 1.
    zel::fuzz::Check(read.Count() == 2, "wrong number of datasets", text);
    // The detail is walked through the link the reader rebuilt, so a lost link shows up as wrong
    // detail blocks.
    const std::vector<Rows> got = Snapshot(*read[0]->DataSet(), masterFields, *read[1]->DataSet(), detailFields);
    zel::fuzz::Check(got == expected, "the datasets did not round-trip", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAnything(text);
  FuzzedDataProvider in(data, size);
  RoundTrip(in);
  return 0;
}
