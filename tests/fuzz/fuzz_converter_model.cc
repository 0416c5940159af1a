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

std::vector<xmlNodePtr> Children(xmlNodePtr node) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = node != nullptr ? node->children : nullptr; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}

bool Has(xmlNodePtr node, const char* name) { return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)); }

std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Decimal(const std::string& text) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parts as the document defines them, checked against the model.
void CheckDefinitions(const zel::TzelDataSetCFeSat& model, const std::string& input) {
  zel::xml::DocPtr doc;
  try {
    doc = zel::xml::ParseXml(input);
  } catch (const zel::Exception&) {
    return;
  }
  const std::vector<xmlNodePtr> parts = Children(xmlDocGetRootElement(doc.get()));
  std::map<std::string, int> partNames;
  for (xmlNodePtr p : parts) ++partNames[reinterpret_cast<const char*>(p->name)];
  const auto& list = model.GetListDataSets();
  zel::fuzz::Check(list.size() == parts.size(), "the model has other parts than the document", input);
  int size = 0;
  bool sizesKnown = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = reinterpret_cast<const char*>(parts[i]->name);
    zel::TParteConversorXmlCFeSat& part = *list[i];
    zel::fuzz::Check(part.Name() == name, "a part is named otherwise than its node", input + "\n--\n" + part.Name());
    const std::vector<xmlNodePtr> sections = Children(parts[i]);
    const std::vector<xmlNodePtr> definitions = Children(sections.empty() ? nullptr : sections[0]);
    std::set<std::string> names;
    bool distinct = true;
    for (xmlNodePtr d : definitions)
      distinct = distinct && Has(d, "nome") && names.insert(Lower(Attr(d, "nome"))).second;
    for (xmlNodePtr d : definitions) {
      if (Has(d, "tamanho")) {
        sizesKnown = sizesKnown && Decimal(Attr(d, "tamanho"));
        if (sizesKnown) size = std::stoi(Attr(d, "tamanho"));
      }
      if (!distinct || !sizesKnown) continue;
      const std::string nome = Attr(d, "nome");
      zel::data::TField* field = nullptr;
      for (zel::data::TField* f : part.Fields()) {
        if (f->FieldName() == nome) field = f;
      }
      const std::string where = input + "\n--\n" + name + "/" + nome;
      zel::fuzz::Check(field != nullptr, "a field definition has no field", where);
      auto* campo = dynamic_cast<zel::TCampoXmlCFeSat*>(field);
      zel::fuzz::Check(campo != nullptr, "a field of the model is not a CF-e field", where);
      zel::fuzz::Check(campo->Size() == size, "a field has another size", where + " " + std::to_string(campo->Size()));
      zel::fuzz::Check(campo->Required() == (Attr(d, "requerido") == "s") &&
                           campo->Visible() == (Attr(d, "visible") == "s") &&
                           campo->GeraTagVazia() == (Attr(d, "tagvazia") == "s"),
                       "a field's flag is not its definition's", where);
      if (Has(d, "tpnode")) {
        zel::fuzz::Check(
            campo->TpNode() == Attr(d, "tpnode") && campo->EhElemento() == (Attr(d, "tpnode") == "elemento"),
            "a field's kind of node is not its definition's", where);
      }
    }
    if (sections.size() > 1 && sections[1]->properties != nullptr) {
      zel::fuzz::Check(part.XMLMasterSource() == Attr(sections[1], "mastersource") &&
                           part.XMLMasterField() == Attr(sections[1], "masterfield") &&
                           part.XMLKeyField() == Attr(sections[1], "keyfield"),
                       "a part's link is not its document's", input + "\n--\n" + name);
    }
  }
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
    CheckDefinitions(model, input);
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
