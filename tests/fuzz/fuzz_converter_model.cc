// The converter's model document (ArquivoConversorXml): any file loads into
// parts or is refused with the project's exception. Loading it twice gives
// the same parts; and every part the document defines, with fields of
// distinct names, has a field for each definition carrying its size (the
// last size given before it in the file when it has none), its flags (true
// for "s" only), its kind of node, and the part's link attributes.
#include <libxml/tree.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "fuzz_model.h"
#include "fuzz_support.h"
#include "legacy/zelUtils.h"
#include "zel/platform/xml.h"

namespace {

std::string Shape(const zel::TzelDataSetCFeSat& model) {
  std::string text;
  for (const auto& part : model.GetListDataSets()) {
    text +=
        part->Name() + " <" + part->XMLMasterSource() + "|" + part->XMLMasterField() + "|" + part->XMLKeyField() + ">:";
    for (zel::data::TField* f : part->Fields()) {
      text += " " + f->FieldName() + "/" + std::to_string(f->Size()) + "/" + std::to_string(f->Required()) +
              std::to_string(f->Visible());
      if (auto* campo = dynamic_cast<zel::TCampoXmlCFeSat*>(f)) {
        text += std::to_string(campo->GeraTagVazia()) + campo->TpNode() + "[" + campo->GetEnumText() + "]";
      }
    }
    text += "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string file = zel::fuzz::TempFolder() + "CFeSatDataSets.xml";
  zel::fuzz::WriteBytes(file, input);
  std::string first;
  {
    zel::TzelDataSetCFeSat model;
    model.SetDiretorioLogErro(zel::fuzz::TempFolder());
    try {
      model.SetArquivoConversorXml(file);
    } catch (const zel::Exception& e) {
      zel::fuzz::Check(*e.what() != '\0', "a template refused without a message", input);
      return 0;
    }
    first = Shape(model);
    zel::fuzz::model::CheckDefinitions<zel::TCampoXmlCFeSat>(model.GetListDataSets(), input);
  }
  zel::TzelDataSetCFeSat again;
  again.SetDiretorioLogErro(zel::fuzz::TempFolder());
  try {
    again.SetArquivoConversorXml(file);
  } catch (const zel::Exception& e) {
    zel::fuzz::Fail("a template that loaded once is refused the second time", input + "\n--\n" + e.what());
  }
  zel::fuzz::Check(Shape(again) == first, "loading the template again gives other parts", input);
  return 0;
}
