// A host program over the Morvix library: it knows the library only through
// the registry stand-in (registered with zelregsvr) and CoCreateInstance, and
// calls the objects early-bound and late-bound as COM clients do.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/failing_calls.h"
#include "com/shipped_exports.h"
#include "support/zel_test.h"
#include "zel/com/abi.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/datasets/morvix.h"
#include "zel/platform/codepage.h"
#include "zel/platform/strings.h"

namespace zel::datasets {
namespace {

using zel::test::ReadAll;

// Registers the library, creates its objects by ProgID and drives them directly and by name, then
// checks that nothing is left behind. The fixture points the registry at a temporary directory and
// registers the library before each test; afterwards it checks that the library has unloaded, that
// the BSTR count is back at its start and that unregistering works. Error information belongs to
// the last call, so a test takes it before making another. Objects, threads and library handles
// must therefore be gone when a test body ends, or the checks in TearDown fail.
int RunRegsvr(const std::string& args) {
  // With empty args the command merely has one space more, which the shell drops; "/u" unregisters
  // instead of registering.
  const std::string cmd = std::string(ZEL_REGSVR) + " /s " + args + " " + ZEL_MORVIX;
  const int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code: on Linux an exit code of 3 arrives as
  // 768. A command that ended by a signal or never ran gives -1, which no caller takes for
  // success.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool LibraryLoaded() {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it. A handle obtained this way still counts as a reference; without the dlclose below,
  // the question itself would keep the library loaded.
  void* h = dlopen(ZEL_MORVIX, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// The two parts are joined without a separator, so ZEL_SOURCE_DIR has to end with a slash.
std::string Template() { return std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml"; }

// One failed call as the client sees it.
struct Falha {
  HRESULT hr;
  // Taken right after the call; `present` is false when the call left no error information.
  ErrorRecord info;
};

// Each test gets a registry of its own, so registrations neither leak between tests nor touch the
// real one.
class Morvix : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline is read before anything else, because the leak check in TearDown compares
    // against it and not against zero.
    bstrs_ = LiveBstrCount();
    ASSERT_EQ(RunRegsvr(""), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    // The delay of 0 asks for unused libraries to be unloaded at once. It has to come before
    // CoUninitialize and before the check below; the test's own pointers are gone by now, as its
    // body has returned.
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    EXPECT_FALSE(LibraryLoaded()) << "an object or factory of the library is still alive";
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs left behind";
    // Unregistering comes last and needs the library file only, not a loaded library.
    EXPECT_EQ(RunRegsvr("/u"), 0);
  }

  // Resolves the ProgID to a CLSID through the registry, then creates the object and asks for
  // interface I. A failure is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value; the caller then holds an empty pointer.
  template <class I>
  ComPtr<I> Create(const char16_t* prog_id) {
    ComPtr<I> obj;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::kIid, obj.out_void()), S_OK);
    return obj;
  }
  // This model has no converter template, which is enough for the version and type information;
  // tests that work with fields or parts start from ComTemplate.
  ComPtr<IzelMorvix> NewMorvix() { return Create<IzelMorvix>(u"Morvix.zelMorvix"); }
  // A model with the suite's converter template.
  ComPtr<IzelMorvix> ComTemplate() {
    ComPtr<IzelMorvix> m = NewMorvix();
    EXPECT_EQ(m->put_ArquivoConversorXml(Bstr(Template()).get()), S_OK);
    return m;
  }

  // Takes the whole "name=value" text and returns the HRESULT unjudged, so that tests can also
  // expect a refusal. The temporary Bstr lives until the call has returned.
  static HRESULT Set(IzelMorvix* m, const std::string& nome_valor) { return m->SetCampo(Bstr(nome_valor).get()); }
  // Reads through the model, whereas Campo reads the same kind of field through a part object. A
  // failed read is recorded with the field's name and the test goes on.
  static std::string Get(IzelMorvix* m, const std::string& nome) {
    Bstr v;
    EXPECT_EQ(m->GetCampo(Bstr(nome).get(), v.out()), S_OK) << nome;
    return v.Utf8();
  }
  // Reads from the record the part's cursor stands on, so the result depends on earlier First and
  // Next calls, including those made through other objects of the same part.
  static std::string Campo(IzelXmlDataSetX* p, const std::string& nome) {
    Bstr v;
    EXPECT_EQ(p->FieldByNameValue(Bstr(nome).get(), v.out()), S_OK) << nome;
    return v.Utf8();
  }
  // The returned pointer owns a part object, which in turn keeps the model and the library alive
  // until it is released.
  static ComPtr<IzelXmlDataSetX> Parte(IzelMorvix* m, const std::string& nome) {
    ComPtr<IzelXmlDataSetX> p;
    EXPECT_EQ(m->FindDataSet(Bstr(nome).get(), p.out()), S_OK) << nome;
    return p;
  }
  static VARIANT_BOOL Eof(IzelXmlDataSetX* p) {
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that returns S_OK without
    // writing its result matches neither expectation.
    VARIANT_BOOL fim = 1;
    EXPECT_EQ(p->Eof(&fim), S_OK);
    return fim;
  }
  // The argument is evaluated before the body runs, so in Falhou(m->Salvar()) the call comes first
  // and its error information is taken straight after it.
  static Falha Falhou(HRESULT hr) { return {hr, TakeErrorInfo()}; }
  // Every member of a part object, one call each (the error information of
  // a call lasts only until the next one).
  static std::vector<std::function<HRESULT()>> Membros(IzelXmlDataSetX* p, Bstr* v, VARIANT_BOOL* fim) {
    // Nothing is called yet: the caller runs the functions one by one and takes the error after
    // each. They hold copies of the three pointers, so the object and both result variables must
    // outlive the list.
    return {[=] { return p->First(); }, [=] { return p->Next(); }, [=] { return p->Eof(fim); },
            [=] { return p->FieldByNameValue(Bstr("CNPJ_B11").get(), v->out()); }};
  }

  // A late-bound call by name; the result as text ("" when none).
  static std::string Call(IDispatch* d, const char* name, WORD flags, std::vector<Variant> args, HRESULT* hr) {
    Variant result;
    *hr = CallByName(d, name, flags, args, result.out());
    // Empty results and objects have no text form here; an object is released with `result` when
    // the function ends.
    if (result.get()->vt == VT_EMPTY || result.get()->vt == VT_DISPATCH) return "";
    Variant text;
    // Every other type is turned into text, so a VARIANT_BOOL reads as "0" for false and "-1" for
    // true.
    VariantChangeType(text.out(), result.get(), 0, VT_BSTR);
    return BstrToUtf8(text.get()->bstrVal);
  }
  static void Ok(IDispatch* d, const char* name, WORD flags, std::vector<Variant> args = {}) {
    // Starts as a failure, so a call that never set it could not pass as S_OK.
    HRESULT hr = E_FAIL;
    Call(d, name, flags, std::move(args), &hr);
    // The text after << is evaluated only when the comparison fails, so a successful call does not
    // consume the error information.
    EXPECT_EQ(hr, S_OK) << name << ": " << TakeErrorInfo().description;
  }

  // Declared before env_, which needs its path. Destruction runs the other way: the variable is
  // restored before the directory goes.
  zel::test::TempDir dir_;
  zel::test::ScopedEnv env_{"ZEL_COM_REGISTRY", dir_.Path()};
  long bstrs_ = 0;
};

// Checks the registry entries after SetUp's registration, then the exports and version data of the
// file itself, and at last that another register and unregister round leaves the hive unchanged.
TEST_F(Morvix, RegistrationIsNeutralMachineWideWithoutControlKeys) {
  using namespace zel::com::registry;
  // A snapshot taken once; the registrations further down do not change it.
  const Tree m = Read(Hive::kMachine);
  struct Classe {
    CLSID clsid;
    const char* prog_id;
    const char* descricao;
  };
  for (const Classe& c : {Classe{CLSID_zelMorvix, "Morvix.zelMorvix", "Kestrune CFeSat DataSetsX"},
                          Classe{CLSID_zelXmlDataSetX, "Morvix.zelXmlDataSetX", ""}}) {
    const std::string key = "Software\\Classes\\CLSID\\" + GuidToString(c.clsid);
    EXPECT_EQ(m.GetValue(key, ""), c.descricao);
    EXPECT_EQ(m.GetValue(key + "\\InprocServer32", ""), ZEL_MORVIX);
    EXPECT_EQ(m.GetValue(key + "\\InprocServer32", "ThreadingModel"), "Neutral");
    EXPECT_EQ(m.GetValue(key + "\\ProgID", ""), c.prog_id);
    EXPECT_EQ(m.GetValue(key + "\\Version", ""), "1.0");
    EXPECT_EQ(m.GetValue(key + "\\TypeLib", ""), GuidToString(LIBID_Morvix));
    // The ProgID key leads back to the CLSID, the reverse of the ProgID entry above.
    // CLSIDFromProgID needs this direction.
    EXPECT_EQ(m.GetValue(std::string("Software\\Classes\\") + c.prog_id + "\\Clsid", ""), GuidToString(c.clsid));
    EXPECT_EQ(m.GetValue(std::string("Software\\Classes\\") + c.prog_id, ""), c.descricao);
    for (const char* controle : {"Control", "MiscStatus", "ToolboxBitmap32", "Verb"})
      EXPECT_FALSE(m.KeyExists(key + "\\" + controle)) << controle;
  }
  const std::string lib = "Software\\Classes\\TypeLib\\" + GuidToString(LIBID_Morvix) + "\\1.0";
  // The locale key is hexadecimal without a prefix: 409 is 1033, the number other tests pass in
  // decimal.
  EXPECT_EQ(m.GetValue(lib + "\\409\\win64", ""), ZEL_MORVIX);
  EXPECT_EQ(m.GetValue(lib + "\\FLAGS", ""), "0");
  for (const IID& iid : {IzelMorvix::kIid, IzelXmlDataSetX::kIid})
    EXPECT_EQ(m.GetValue("Software\\Classes\\Interface\\" + GuidToString(iid) + "\\TypeLib", ""),
              GuidToString(LIBID_Morvix));
  // The registry directory is new for each test, so a single key under the user hive would have to
  // come from this registration.
  EXPECT_FALSE(Read(Hive::kUser).KeyExists("Software"));

  // The four exports of an automation library, no DllInstall; the version
  // information marks it self-registering.
  void* h = dlopen(ZEL_MORVIX, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  for (const char* f : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(dlsym(h, f), nullptr) << f;
  // The handle is known to be good, so a null result here means that the name is not exported.
  EXPECT_EQ(dlsym(h, "DllInstall"), nullptr);
  const auto* versao = static_cast<const VersionInfo*>(dlsym(h, "MorvixVersionInfo"));
  ASSERT_NE(versao, nullptr);
  // The four numbers are copied into a vector so that they are compared, and printed on failure,
  // as a whole.
  EXPECT_EQ(std::vector<int>(versao->file_version, versao->file_version + 4), (std::vector<int>{1, 7, 4, 42192}));
  bool autoRegistro = false;
  // The entry may stand anywhere in the list; |= keeps a match found earlier.
  for (int i = 0; i < versao->entry_count; ++i)
    autoRegistro |= std::string(versao->entries[i].name) == "OleSelfRegister";
  EXPECT_TRUE(autoRegistro);
  // Gives back the test's own reference, without which the library would still be loaded in
  // TearDown.
  dlclose(h);

  // Unregistering leaves the machine's classes as they were before.
  ASSERT_EQ(RunRegsvr("/u"), 0);
  // The reference is the hive's text after one unregistration. A further round must reproduce it
  // exactly, so a key that the round adds, loses or reorders shows up.
  const std::string antes = ReadAll(HivePath(Hive::kMachine));
  ASSERT_EQ(RunRegsvr(""), 0);
  ASSERT_EQ(RunRegsvr("/u"), 0);
  EXPECT_EQ(ReadAll(HivePath(Hive::kMachine)), antes);
  // Leaves the library registered, as SetUp did, for the unregistration in TearDown.
  ASSERT_EQ(RunRegsvr(""), 0);
}

// FindDataSet's result is typed as IzelXmlDataSetX in the type library,
// which lists the two interfaces and the two classes.
TEST_F(Morvix, TypeLibraryTypesTheCursorItReturns) {
  // Follows the result type of FindDataSet through both views of the dual interface, then lists
  // the library that contains it.
  ComPtr<IzelMorvix> m = NewMorvix();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(m->GetTypeInfo(0, 0, info.out()), S_OK);
  // The dispatch view returns the cursor; the vtable view writes it through
  // a pointer to a pointer.
  FUNCDESC* f = nullptr;
  // A readable and writable property takes two entries, so the index is not the dispid minus 201.
  // The seven methods 201 to 207 fill 0 to 6, the properties 208 to 210 fill 7 to 12, and
  // IncluirParte and SalvarParte take 13 and 14, which puts FindDataSet at 15.
  ASSERT_EQ(info->GetFuncDesc(15, &f), S_OK);
  ASSERT_EQ(f->memid, 213);
  ASSERT_EQ(f->cParams, 1);
  // A reference into the description `f`, valid only until ReleaseFuncDesc.
  const TYPEDESC& result = f->elemdescFunc.tdesc;
  ASSERT_EQ(result.vt, VT_PTR);
  ASSERT_EQ(result.lptdesc->vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> cursor;
  // The type reference has to be resolved before the description that holds it is released.
  ASSERT_EQ(info->GetRefTypeInfo(result.lptdesc->hreftype, cursor.out()), S_OK);
  info->ReleaseFuncDesc(f);
  HREFTYPE vtable_ref = 0;
  // The index -1 asks a dual interface for its other half, the vtable view.
  ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref), S_OK);
  ComPtr<ITypeInfo> vtable;
  ASSERT_EQ(info->GetRefTypeInfo(vtable_ref, vtable.out()), S_OK);
  // The vtable view keeps the same order, so index 15 is again FindDataSet, now with two
  // parameters: the name and the place for the result.
  ASSERT_EQ(vtable->GetFuncDesc(15, &f), S_OK);
  ASSERT_EQ(f->cParams, 2);
  EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
  const TYPEDESC& out = f->lprgelemdescParam[1].tdesc;
  // This flag marks the last parameter as the function's result, which is why the dispatch view
  // has one parameter fewer.
  EXPECT_TRUE(f->lprgelemdescParam[1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
  // Two pointers and then the interface, one pointer more than in the dispatch view, because the
  // caller passes the address of its pointer.
  ASSERT_EQ(out.vt, VT_PTR);
  ASSERT_EQ(out.lptdesc->vt, VT_PTR);
  EXPECT_EQ(out.lptdesc->lptdesc->vt, VT_USERDEFINED);
  vtable->ReleaseFuncDesc(f);
  TYPEATTR* a = nullptr;
  ASSERT_EQ(cursor->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->guid, IzelXmlDataSetX::kIid);
  cursor->ReleaseTypeAttr(a);

  ComPtr<ITypeLib> lib;
  // Starts at a value no entry has, so an index that was never written cannot pass for 0.
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(lib.out(), &index), S_OK);
  EXPECT_EQ(index, 0u);
  std::vector<std::string> entries;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    Bstr n;
    ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), n.out(), nullptr, nullptr, nullptr), S_OK);
    entries.push_back(n.Utf8());
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"IzelMorvix", "IzelXmlDataSetX", "zelMorvix", "zelXmlDataSetX"}));
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_Morvix);
  // Agrees with the FLAGS value "0" that the registration test reads.
  EXPECT_EQ(la->wLibFlags, 0);
  lib->ReleaseTLibAttr(la);
  ComPtr<ITypeLib> reg;
  // Goes through the registry instead of the object: the GUID, version 1.0 and locale 0x409 lead
  // to the entry that registration wrote.
  ASSERT_EQ(LoadRegTypeLib(LIBID_Morvix, 1, 0, 0x409, reg.out()), S_OK);
  EXPECT_EQ(reg->GetTypeInfoCount(), 4u);
}

// Looks names up in different letter cases, then reads the names and help texts of the types.
TEST_F(Morvix, DispidsComeFromTheTypeLibrary) {
  ComPtr<IzelMorvix> m = NewMorvix();
  ComPtr<IzelXmlDataSetX> p = Create<IzelXmlDataSetX>(u"Morvix.zelXmlDataSetX");
  struct Caso {
    IDispatch* alvo;
    const char16_t* nome;
    DISPID dispid;
  };
  // The same number means different members on the two interfaces: 201 is Incluir on the model and
  // Eof on a part. A dispid is therefore valid only for the object that gave it.
  const std::vector<Caso> casos = {
      {m.get(), u"Incluir", 201},      {m.get(), u"INCLUIRITEM", 202},
      {m.get(), u"salvar", 203},       {m.get(), u"SalvarItem", 204},
      {m.get(), u"Cancelar", 205},     {m.get(), u"GetCampo", 206},
      {m.get(), u"SetCampo", 207},     {m.get(), u"ArquivoConversorXml", 208},
      {m.get(), u"LoteCFeSat", 209},   {m.get(), u"VersaoEsquema", 210},
      {m.get(), u"IncluirParte", 211}, {m.get(), u"SalvarParte", 212},
      {m.get(), u"FindDataSet", 213},  {m.get(), u"DiretorioTemplates", 214},
      {p.get(), u"Eof", 201},          {p.get(), u"first", 202},
      {p.get(), u"Next", 203},         {p.get(), u"FieldByNameValue", 204},
  };
  for (const Caso& c : casos) {
    DISPID id = 0;
    // GetIDsOfNames takes names as non-const pointers, so the constness of the literal is cast
    // away.
    LPOLESTR nome = const_cast<LPOLESTR>(c.nome);
    EXPECT_EQ(c.alvo->GetIDsOfNames(IID_NULL, &nome, 1, 1033, &id), S_OK);
    EXPECT_EQ(id, c.dispid);
  }
  DISPID id = 0;
  LPOLESTR nome = const_cast<LPOLESTR>(u"Eof");
  // The model does not answer for the members of its parts.
  EXPECT_EQ(m->GetIDsOfNames(IID_NULL, &nome, 1, 1033, &id), DISP_E_UNKNOWNNAME);

  // The type information names the interface with its help string, and the
  // class with its description.
  struct Doc {
    ComPtr<ITypeInfo> ti;
    const char* nome;
    const char* texto;
  };
  std::vector<Doc> docs(3);
  ASSERT_EQ(m->GetTypeInfo(0, 1033, docs[0].ti.out()), S_OK);
  docs[0].nome = "IzelMorvix", docs[0].texto = "Kestrune CFe Sat DataSetsX";
  ComPtr<IProvideClassInfo> pci;
  // GetTypeInfo describes the interface; the description of the class is reached only through
  // IProvideClassInfo.
  ASSERT_EQ(m.As(IID_IProvideClassInfo, &pci), S_OK);
  ASSERT_EQ(pci->GetClassInfo(docs[1].ti.out()), S_OK);
  docs[1].nome = "zelMorvix", docs[1].texto = "Kestrune CFeSat DataSetsX";
  ASSERT_EQ(p->GetTypeInfo(0, 1033, docs[2].ti.out()), S_OK);
  docs[2].nome = "IzelXmlDataSetX", docs[2].texto = "";
  for (Doc& doc : docs) {
    Bstr n, t;
    // DISPID_UNKNOWN (-1) asks for the documentation of the type itself, not of one of its
    // members.
    ASSERT_EQ(doc.ti->GetDocumentation(DISPID_UNKNOWN, n.out(), t.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(n.Utf8(), doc.nome);
    EXPECT_EQ(t.Utf8(), doc.texto);
  }
}

// Two CF-e built through IDispatch alone, then the batch read back.
TEST_F(Morvix, LateBoundHostBuildsTwoCFeAndReadsTwoLines) {
  // The calls for one CF-e follow a fixed order: open it, fill it, open an item, fill and save it,
  // add a payment, save the whole.
  ComPtr<IzelMorvix> m = NewMorvix();
  ComPtr<IDispatch> d;
  ASSERT_EQ(m.As(IID_IDispatch, &d), S_OK);
  // From here the dispatch pointer alone keeps the model alive, so no early-bound call can slip
  // in.
  m.Reset();
  auto T = [](const std::string& s) { return Variant::Text(s); };
  // SetCampo carries no part name; the field name alone tells the model where the value belongs.
  auto Campos = [&](std::initializer_list<const char*> linhas) {
    for (const char* l : linhas) {
      std::vector<Variant> a;
      a.push_back(T(l));
      Ok(d.get(), "SetCampo", DISPATCH_METHOD, std::move(a));
    }
  };
  {
    std::vector<Variant> a;
    a.push_back(T(Template()));
    Ok(d.get(), "ArquivoConversorXml", DISPATCH_PROPERTYPUT, std::move(a));
  }
  for (const char* produto : {"Sabão em pó 1kg", "Café 500g"}) {
    Ok(d.get(), "Incluir", DISPATCH_METHOD);
    Campos({"versaoDadosEnt_A03=0.06", "CNPJ_B11=22222222222222",
            "signAC_B12=SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT", "numeroCaixa_B14=001",
            "CNPJ_C02=11111111111111", "IE_C12=111111111111", "indRatISSQN_C16=N", "CPF_E03=52998224725"});
    // Item fields are set only between IncluirItem and SalvarItem, so they land in the item just
    // opened.
    Ok(d.get(), "IncluirItem", DISPATCH_METHOD);
    Campos({"nItem_H02=1", "cProd_I02=0001", "cEAN_I03=7891000001011", "NCM_I05=34022000", "CFOP_I06=5102",
            "uCom_I07=UN", "qCom_I08=1.0000", "vUnCom_I09=12.90", "indRegra_I11=A", "vItem12741_M02=2.45", "Orig_N06=0",
            "CST_N07=00", "pICMS_N08=18.00", "CST_Q07=01", "vBC_Q08=12.90", "pPIS_Q09=0.0165", "CST_S07=01",
            "vBC_S08=12.90", "pCOFINS_S09=0.0760"});
    // The temporary string lives until the end of the whole statement, so its c_str() stays valid
    // during the call.
    Campos({(std::string("xProd_I04=") + produto).c_str()});
    Ok(d.get(), "SalvarItem", DISPATCH_METHOD);
    {
      std::vector<Variant> a;
      a.push_back(T("pagamento"));
      Ok(d.get(), "IncluirParte", DISPATCH_METHOD, std::move(a));
    }
    Campos({"cMP_WA03=01", "vMP_WA04=20.00"});
    // The payment has not been saved with SalvarParte; Salvar accepts it as it stands.
    Ok(d.get(), "Salvar", DISPATCH_METHOD);
  }
  HRESULT hr = E_FAIL;
  const std::string lote = Call(d.get(), "LoteCFeSat", DISPATCH_PROPERTYGET, {}, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::vector<std::string> linhas = SplitLines(lote);
  ASSERT_EQ(linhas.size(), 2u) << lote;
  // The last line is ended too, yet the split above still gives two lines and no empty third.
  EXPECT_EQ(lote.substr(lote.size() - 2), "\r\n");
  EXPECT_NE(linhas[0].find("<xProd>Sabão em pó 1kg</xProd>"), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[1].find("<xProd>Café 500g</xProd>"), std::string::npos) << linhas[1];
  // rfind with position 0 looks only at the start of the line, so this means "begins with".
  EXPECT_EQ(linhas[0].rfind("<CFe>", 0), 0u) << linhas[0];

  // Writing the batch replaces its lines.
  std::vector<Variant> a;
  // The text need not be a CF-e, and its line ends are evened out: "\r\n", "\n" and a missing last
  // one all come back as "\r\n".
  a.push_back(T("um\r\ndois\ntrês"));
  Ok(d.get(), "LoteCFeSat", DISPATCH_PROPERTYPUT, std::move(a));
  EXPECT_EQ(Call(d.get(), "LoteCFeSat", DISPATCH_PROPERTYGET, {}, &hr), "um\r\ndois\r\ntrês\r\n");
}

// Line breaks in free-text values travel as character references: the
// batch keeps one CF-e per line, also when it is written back.
TEST_F(Morvix, LineBreaksInValuesKeepOneCFePerLine) {
  ComPtr<IzelMorvix> m = ComTemplate();
  auto campos = [&](std::initializer_list<std::string> linhas) {
    // ASSERT leaves only this lambda; the failure is recorded and the test itself goes on.
    for (const std::string& l : linhas) ASSERT_EQ(Set(m.get(), l), S_OK) << l << TakeErrorInfo().description;
  };
  // Covers the pair "\r\n", a lone "\n", a lone "\r" and a break at the very end of a value.
  const std::pair<const char*, const char*> valores[] = {{"Sabão\r\nem pó", "linha 1\nlinha 2"},
                                                         {"Café\r500g", "fim\r\n"}};
  for (const auto& [produto, observacao] : valores) {
    ASSERT_EQ(m->Incluir(), S_OK);
    campos({"versaoDadosEnt_A03=0.06", "CNPJ_B11=22222222222222", "signAC_B12=SGR-SAT", "numeroCaixa_B14=001",
            "CNPJ_C02=11111111111111", "IE_C12=111111111111", "indRatISSQN_C16=N",
            std::string("infCpl_Z02=") + observacao});
    ASSERT_EQ(m->IncluirItem(), S_OK);
    campos({"nItem_H02=1", "cProd_I02=0001", "NCM_I05=34022000", "CFOP_I06=5102", "uCom_I07=UN", "qCom_I08=1.0000",
            "vUnCom_I09=12.90", "indRegra_I11=A", "Orig_N06=0", "CST_N07=00", "pICMS_N08=18.00", "CST_Q07=01",
            "vBC_Q08=12.90", "pPIS_Q09=0.0165", "CST_S07=01", "vBC_S08=12.90", "pCOFINS_S09=0.0760",
            std::string("xProd_I04=") + produto});
    ASSERT_EQ(m->SalvarItem(), S_OK) << TakeErrorInfo().description;
    ASSERT_EQ(m->IncluirParte(Bstr("pagamento").get()), S_OK);
    campos({"cMP_WA03=01", "vMP_WA04=20.00"});
    ASSERT_EQ(m->Salvar(), S_OK) << TakeErrorInfo().description;
  }
  Bstr lote;
  ASSERT_EQ(m->get_LoteCFeSat(lote.out()), S_OK);
  const std::vector<std::string> linhas = SplitLines(lote.Utf8());
  ASSERT_EQ(linhas.size(), 2u) << lote.Utf8();
  // Each break character gets its own reference, so "\r\n" becomes &#13;&#10; and can still be
  // told from a single "\n", as the next check shows.
  EXPECT_NE(linhas[0].find("<xProd>Sabão&#13;&#10;em pó</xProd>"), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[0].find("<infCpl>linha 1&#10;linha 2</infCpl>"), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[1].find("<xProd>Café&#13;500g</xProd>"), std::string::npos) << linhas[1];
  for (const std::string& l : linhas) EXPECT_EQ(l.rfind("<CFe>", 0), 0u) << l;
  // Written back, the batch holds the same two documents.
  ASSERT_EQ(m->put_LoteCFeSat(lote.get()), S_OK);
  Bstr de_volta;
  ASSERT_EQ(m->get_LoteCFeSat(de_volta.out()), S_OK);
  // Equal text also shows that the references are not escaped a second time on the way back in:
  // &#13; does not turn into &amp;#13;.
  EXPECT_EQ(de_volta.Utf8(), lote.Utf8());
}

TEST_F(Morvix, VersionReadsWithUnderscoreAndAcceptsOnlyVe0006) {
  ComPtr<IzelMorvix> m = NewMorvix();
  Bstr v;
  ASSERT_EQ(m->get_VersaoEsquema(v.out()), S_OK);
  // The two directions differ: the property reads "ve_0006" but takes only "ve0006", so a host
  // cannot write back what it has read.
  EXPECT_EQ(v.Utf8(), "ve_0006");
  struct Caso {
    const char* texto;
    bool aceita;
  };
  for (const Caso& c : {Caso{"ve0006", true}, Caso{"ve_0006", false}, Caso{"VE0006", false}, Caso{"", false},
                        Caso{"ve0007", false}, Caso{" ve0006", false}}) {
    const HRESULT hr = m->put_VersaoEsquema(Bstr(c.texto).get());
    // Taken straight after the put, because the read at the end of the loop would replace it.
    const ErrorRecord info = TakeErrorInfo();
    if (c.aceita) {
      EXPECT_EQ(hr, S_OK) << c.texto;
      EXPECT_FALSE(info.present);
    } else {
      EXPECT_EQ(hr, E_UNEXPECTED) << c.texto;
      // The message repeats the refused text as given and holds a lone "\r" before its second
      // sentence.
      EXPECT_EQ(info.description,
                std::string("Versão de Esquema informado: ") + c.texto + " não é suportada. \rUtilize: ve0006");
    }
    // Accepted or refused, the value reads the same afterwards.
    ASSERT_EQ(m->get_VersaoEsquema(v.out()), S_OK);
    EXPECT_EQ(v.Utf8(), "ve_0006");
  }
}

TEST_F(Morvix, SetCampoSplitsAtTheFirstEqualsSign) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ASSERT_EQ(m->Incluir(), S_OK);
  struct Caso {
    const char* texto;
    const char* campo;
    const char* guardado;
  };
  // In "xNome_E04=1=2" the name ends at the first sign and the rest, "1=2", is the value;
  // "CPF_E03==" stores "=". An empty value is stored as well, and the name is matched without
  // regard to case.
  for (const Caso& c : {Caso{"xNome_E04=1=2", "xNome_E04", "1=2"}, Caso{"xNome_E04=", "xNome_E04", ""},
                        Caso{"XNOME_e04=Ação € ok", "xNome_E04", "Ação € ok"}, Caso{"CPF_E03==", "CPF_E03", "="}}) {
    EXPECT_EQ(Set(m.get(), c.texto), S_OK) << c.texto << ": " << TakeErrorInfo().description;
    EXPECT_EQ(Get(m.get(), c.campo), c.guardado);
  }
  struct Erro {
    const char* texto;
    const char* mensagem;
  };
  // Text without the sign, such as "semIgual", counts as an empty name and not as a field without
  // a value. That is why the message has two spaces in a row, with nothing between them.
  for (const Erro& e :
       {Erro{"semIgual", "Campo  não encontrado"}, Erro{"", "Campo  não encontrado"},
        Erro{"=valor", "Campo  não encontrado"}, Erro{"Inexistente_Z99=1", "Campo Inexistente_Z99 não encontrado"}}) {
    const Falha f = Falhou(Set(m.get(), e.texto));
    EXPECT_EQ(f.hr, E_UNEXPECTED) << e.texto;
    EXPECT_EQ(f.info.description, e.mensagem);
  }
}

// Under windows-1252 a value the code page holds is stored and read back
// as it was; a character it cannot hold is refused, naming the field and
// the character, and the field keeps what it had (never "?").
TEST_F(Morvix, SetCampoUnderWindows1252RefusesWhatTheCodePageCannotHold) {
  // Keeps the page that is active when `restore` is defined, so it must stand before the switch
  // below. The destructor puts the page back even when an ASSERT leaves the test early, or later
  // tests would run under windows-1252.
  struct Restore {
    codepage::CodePage old = codepage::SystemCodePage();
    ~Restore() { codepage::SetSystemCodePage(old); }
  } restore;
  codepage::SetSystemCodePage(codepage::CodePage::Windows1252);
  // Created after `restore` and therefore destroyed before it, so the model lives wholly under
  // windows-1252.
  ComPtr<IzelMorvix> m = ComTemplate();
  ASSERT_EQ(m->Incluir(), S_OK);
  ASSERT_EQ(Set(m.get(), "xNome_E04=Café € Ação"), S_OK) << TakeErrorInfo().description;
  EXPECT_EQ(Get(m.get(), "xNome_E04"), "Café € Ação");
  struct Caso {
    const char* texto;
    const char* mensagem;
  };
  // The first character that does not fit is named, by its full code point: "日本" reports only
  // U+65E5, and the emoji, two UTF-16 units, reports U+1F600 and not half of the pair.
  for (const Caso& c :
       {Caso{"xNome_E04=Łódź",
             "O campo xNome_E04 contém o caractere U+0141, que a página de código do sistema não representa."},
        Caso{"xNome_E04=ok 😀",
             "O campo xNome_E04 contém o caractere U+1F600, que a página de código do sistema não representa."},
        Caso{"xNome_E04=日本",
             "O campo xNome_E04 contém o caractere U+65E5, que a página de código do sistema não representa."}}) {
    const Falha f = Falhou(Set(m.get(), c.texto));
    EXPECT_EQ(f.hr, E_UNEXPECTED) << c.texto;
    EXPECT_EQ(f.info.description, c.mensagem);
    // Read after each refusal, so a value stored in part, such as the "ok " before the emoji,
    // would be noticed.
    EXPECT_EQ(Get(m.get(), "xNome_E04"), "Café € Ação");
  }
}

TEST_F(Morvix, DiretorioTemplatesIsOnlyKept) {
  ComPtr<IzelMorvix> m = ComTemplate();
  Bstr v;
  ASSERT_EQ(m->get_DiretorioTemplates(v.out()), S_OK);
  EXPECT_EQ(v.Utf8(), "");
  // A directory that does not exist, foreign separators, an empty text and accents are all kept
  // exactly as given.
  for (const char* texto : {"/nao/existe/", "C:\\Templates", "", "ação"}) {
    ASSERT_EQ(m->put_DiretorioTemplates(Bstr(texto).get()), S_OK);
    ASSERT_EQ(m->get_DiretorioTemplates(v.out()), S_OK);
    EXPECT_EQ(v.Utf8(), texto);
    // Setting the directory neither changes nor reinterprets the converter path.
    ASSERT_EQ(m->get_ArquivoConversorXml(v.out()), S_OK);
    EXPECT_EQ(v.Utf8(), Template());
  }
}

// A path with a NUL is refused as a whole (the system would read only the
// part before it), late-bound too; the value in place stays.
TEST_F(Morvix, PathsWithANulAreRefused) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ASSERT_EQ(m->put_DiretorioTemplates(Bstr("/modelos/").get()), S_OK);
  // The length is needed: "\0.bak" is the NUL and four characters, and without the 5 the string
  // would end at the NUL and be empty.
  const std::string comNulo = Template() + std::string("\0.bak", 5);
  struct Caso {
    const char* nome;
    // Member pointers let one loop run the same checks on both properties.
    HRESULT (IzelMorvix::*put)(BSTR);
    HRESULT (IzelMorvix::*get)(BSTR*);
    std::string antes;
  } casos[] = {
      {"ArquivoConversorXml", &IzelMorvix::put_ArquivoConversorXml, &IzelMorvix::get_ArquivoConversorXml, Template()},
      {"DiretorioTemplates", &IzelMorvix::put_DiretorioTemplates, &IzelMorvix::get_DiretorioTemplates, "/modelos/"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The view carries its length, so the text goes on past the NUL where a plain character
    // pointer would stop.
    Bstr texto(std::u16string_view(Utf8ToUtf16(comNulo)));
    const Falha f = Falhou((m.get()->*c.put)(texto.get()));
    EXPECT_EQ(f.hr, E_INVALIDARG);
    EXPECT_TRUE(f.info.present);
    EXPECT_EQ(f.info.source, "Morvix.zelMorvix");
    EXPECT_EQ(f.info.description, std::string(c.nome) + " não pode conter o caractere nulo (U+0000).");
    // Starts as a success, so the refusal has to come from the call.
    HRESULT hr = S_OK;
    std::vector<Variant> valor;
    valor.push_back(Variant::Text(comNulo));
    Call(m.get(), c.nome, DISPATCH_PROPERTYPUT, std::move(valor), &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    // Drops what the late-bound call left, so the next property starts without an old error.
    TakeErrorInfo();
    Bstr v;
    ASSERT_EQ((m.get()->*c.get)(v.out()), S_OK);
    // Neither refused call changed the property, and the part before the NUL was not taken either.
    EXPECT_EQ(v.Utf8(), c.antes);
  }
}

// Every member that fails, of every interface the two classes say carry
// error information, sets that information or clears it: an error planted
// before the call is never read back after it.
TEST_F(Morvix, EveryFailingMemberSetsOrClearsTheErrorInformation) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ComPtr<IzelXmlDataSetX> p = Parte(m.get(), "PAGAMENTO");
  // GetIDsOfNames wants writable text. `names` points into this string, which must stay alive and
  // unchanged while the cases run.
  std::u16string nada = u"Nada";
  LPOLESTR names[] = {nada.data()};
  for (IDispatch* obj : {static_cast<IDispatch*>(m.get()), static_cast<IDispatch*>(p.get())}) {
    ComPtr<ISupportErrorInfo> sup;
    ComPtr<IProvideClassInfo> pci;
    ASSERT_EQ(ComPtr<IDispatch>(obj).As(IID_ISupportErrorInfo, &sup), S_OK);
    ASSERT_EQ(ComPtr<IDispatch>(obj).As(IID_IProvideClassInfo, &pci), S_OK);
    DISPID id = 0;
    // Only calls that must fail write here, so there is nothing to release.
    ITypeInfo* info = nullptr;
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Bstr v;
    // Each case is paired with the interface its member belongs to, because the class answers for
    // error information interface by interface. The functions refer to the locals of this pass and
    // so have to run before it ends.
    std::vector<test::FailingCall> casos = {
        {"QueryInterface desconhecida", IID_IUnknown,
         [&] { return obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&info)); }},
        {"QueryInterface(NULL)", IID_IUnknown, [&] { return obj->QueryInterface(IID_IDispatch, nullptr); }},
        {"GetClassInfo(NULL)", IID_IProvideClassInfo, [&] { return pci->GetClassInfo(nullptr); }},
        {"GetTypeInfoCount(NULL)", IID_IDispatch, [&] { return obj->GetTypeInfoCount(nullptr); }},
        {"GetTypeInfo(1)", IID_IDispatch, [&] { return obj->GetTypeInfo(1, 0, &info); }},
        {"GetIDsOfNames", IID_IDispatch, [&] { return obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id); }},
        {"Invoke", IID_IDispatch,
         [&] { return obj->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, result.out(), nullptr, nullptr); }},
    };
    // The cases above apply to both objects; the ones added here need the members of the concrete
    // interface.
    if (obj == m.get()) {
      casos.push_back({"get_LoteCFeSat(NULL)", IzelMorvix::kIid, [&] { return m->get_LoteCFeSat(nullptr); }});
      casos.push_back({"FindDataSet(NULL)", IzelMorvix::kIid, [&] { return m->FindDataSet(v.get(), nullptr); }});
      casos.push_back(
          {"GetCampo desconhecido", IzelMorvix::kIid, [&] { return m->GetCampo(Bstr("Nada").get(), v.out()); }});
    } else {
      casos.push_back({"Eof(NULL)", IzelXmlDataSetX::kIid, [&] { return p->Eof(nullptr); }});
      casos.push_back({"FieldByNameValue desconhecido", IzelXmlDataSetX::kIid,
                       [&] { return p->FieldByNameValue(Bstr("Nada").get(), v.out()); }});
    }
    // Runs within the loop, while the variables the cases refer to still exist.
    test::ExpectNoStaleErrorInfo(sup.get(), casos);
  }
}

TEST_F(Morvix, FindDataSetIgnoresCaseAndSharesTheCursor) {
  ComPtr<IzelMorvix> m = ComTemplate();
  // The position belongs to the part, not to the object: both pointers and the model move and read
  // one cursor.
  ComPtr<IzelXmlDataSetX> pag1 = Parte(m.get(), "pagamento");
  ComPtr<IzelXmlDataSetX> pag2 = Parte(m.get(), "PAGAMENTO");
  ASSERT_TRUE(pag1 && pag2);
  EXPECT_NE(pag1.get(), pag2.get());         // a new object per call
  EXPECT_EQ(Eof(pag1.get()), VARIANT_TRUE);  // empty part

  ASSERT_EQ(m->Incluir(), S_OK);
  // A second IncluirParte before any save adds another record, so the part ends up with two.
  for (const char* valor : {"10.00", "20.00"}) {
    ASSERT_EQ(m->IncluirParte(Bstr("PAGAMENTO").get()), S_OK) << TakeErrorInfo().description;
    ASSERT_EQ(Set(m.get(), "cMP_WA03=01"), S_OK);
    ASSERT_EQ(Set(m.get(), std::string("vMP_WA04=") + valor), S_OK);
  }
  ASSERT_EQ(m->SalvarParte(Bstr("Pagamento").get()), S_OK);
  // First puts the shared cursor on 10.00, Next through pag2 moves it to 20.00 and Next through
  // pag1 moves it past the end. Each step is checked through another object than the one that made
  // it.
  ASSERT_EQ(pag1->First(), S_OK);
  EXPECT_EQ(Eof(pag2.get()), VARIANT_FALSE);
  EXPECT_EQ(Campo(pag2.get(), "vMP_WA04"), "10.00");
  EXPECT_EQ(Get(m.get(), "vMP_WA04"), "10.00");  // the model sees the same record
  ASSERT_EQ(pag2->Next(), S_OK);
  EXPECT_EQ(Campo(pag1.get(), "VMP_wa04"), "20.00");
  ASSERT_EQ(pag1->Next(), S_OK);
  EXPECT_EQ(Eof(pag2.get()), VARIANT_TRUE);

  // Late-bound calls on a part object.
  ComPtr<IDispatch> d;
  ASSERT_EQ(pag1.As(IID_IDispatch, &d), S_OK);
  // The cursor was past the end; this brings it back to 10.00 for the reads that follow.
  Ok(d.get(), "first", DISPATCH_METHOD);
  HRESULT hr = E_FAIL;
  std::vector<Variant> a;
  a.push_back(Variant::Text("vMP_WA04"));
  EXPECT_EQ(Call(d.get(), "FieldByNameValue", DISPATCH_METHOD, std::move(a), &hr), "10.00");
  EXPECT_EQ(hr, S_OK);
  // VARIANT_FALSE converted to text.
  EXPECT_EQ(Call(d.get(), "EOF", DISPATCH_METHOD, {}, &hr), "0");
  EXPECT_EQ(hr, S_OK);

  // An unknown name: the model's message with the upper-cased name, no object.
  IzelXmlDataSetX* nenhum = reinterpret_cast<IzelXmlDataSetX*>(0x1);  // overwritten, never released
  const Falha f = Falhou(m->FindDataSet(Bstr("naoexiste").get(), &nenhum));
  EXPECT_EQ(f.hr, E_UNEXPECTED);
  EXPECT_EQ(f.info.description, "Parte NAOEXISTE não encontrada.");
  // A failed call clears the result, so a caller that releases it without looking does no harm.
  EXPECT_EQ(nenhum, nullptr);
}

// The HRESULT and error information of each group of members.
TEST_F(Morvix, FailuresCarryTheInterfaceAndProgIdOfTheirClass) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ComPtr<IzelXmlDataSetX> pag = Parte(m.get(), "PAGAMENTO");
  ComPtr<IzelXmlDataSetX> solto = Create<IzelXmlDataSetX>(u"Morvix.zelXmlDataSetX");
  ComPtr<IzelXmlDataSetX> f_out;
  Bstr texto;
  // `fonte` is the ProgID of the class that failed and `iid` the interface of the member that was
  // called; both have to match the object, even when the part object comes from the model.
  struct Caso {
    const char* membro;
    std::function<HRESULT()> chamar;
    IID iid;
    const char* fonte;
    std::string mensagem;
  };
  // The order matters, as the calls run one after the other on the same objects.
  const std::vector<Caso> casos = {
      {"Salvar", [&] { return m->Salvar(); }, IzelMorvix::kIid, kMorvixProgId, "Nenhum CFe SAT aberto para salvar."},
      {"GetCampo", [&] { return m->GetCampo(Bstr("nada").get(), texto.out()); }, IzelMorvix::kIid, kMorvixProgId,
       "Campo nada não encontrado"},
      {"IncluirParte", [&] { return m->IncluirParte(Bstr("xx").get()); }, IzelMorvix::kIid, kMorvixProgId,
       "Parte XX não encontrada."},
      {"FindDataSet", [&] { return m->FindDataSet(Bstr("y").get(), f_out.out()); }, IzelMorvix::kIid, kMorvixProgId,
       "Parte Y não encontrada."},
      {"FieldByNameValue", [&] { return pag->FieldByNameValue(Bstr("nada").get(), texto.out()); },
       IzelXmlDataSetX::kIid, kXmlDataSetXProgId, "PAGAMENTO: Field 'nada' not found"},
      {"Eof (direct)",
       [&] {
         VARIANT_BOOL b;
         return solto->Eof(&b);
       },
       IzelXmlDataSetX::kIid, kXmlDataSetXProgId,
       "Este objeto zelXmlDataSetX não está ligado a uma parte: obtenha-o por FindDataSet de um objeto zelMorvix."},
      // Last: it replaces the parts that `pag` reads.
      {"ArquivoConversorXml", [&] { return m->put_ArquivoConversorXml(Bstr("/nao/existe.xml").get()); },
       IzelMorvix::kIid, kMorvixProgId, ""},
  };
  for (const Caso& c : casos) {
    const Falha f = Falhou(c.chamar());
    EXPECT_EQ(f.hr, E_UNEXPECTED) << c.membro;
    ASSERT_TRUE(f.info.present) << c.membro;
    EXPECT_TRUE(f.info.guid == c.iid) << c.membro;
    EXPECT_EQ(f.info.source, c.fonte) << c.membro;
    // An empty expected message means that the wording is left open, but some description must be
    // there.
    if (!c.mensagem.empty()) {
      EXPECT_EQ(f.info.description, c.mensagem) << c.membro;
    } else {
      EXPECT_NE(f.info.description, "") << c.membro;
    }
    // The failed reads leave their result null, so there is no text to free or to mistake for a
    // value.
    EXPECT_EQ(texto.get(), nullptr) << c.membro;
  }
  // Both classes say yes to error information for their interface only.
  ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(m.As(IID_ISupportErrorInfo, &sei), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IzelMorvix::kIid), S_OK);
  // S_FALSE is the "no" here; it counts as a success code, so SUCCEEDED would not tell it from
  // S_OK.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IzelXmlDataSetX::kIid), S_FALSE);
}

// A part object keeps its parent alive, and refuses to read parts that
// were replaced, instead of reaching freed memory.
TEST_F(Morvix, StalePartObjectsFailCleanly) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ASSERT_EQ(m->Incluir(), S_OK);
  ASSERT_EQ(Set(m.get(), "CNPJ_B11=22222222222222"), S_OK);
  // This object is kept through all the changes below and thus holds a reference to the model as
  // well.
  ComPtr<IzelXmlDataSetX> b = Parte(m.get(), "b");
  EXPECT_EQ(Campo(b.get(), "CNPJ_B11"), "22222222222222");

  struct Caso {
    const char* membro;
    std::function<HRESULT()> trocar;
  };
  const std::string obsoleta =
      "A parte B não está mais disponível: VersaoEsquema ou ArquivoConversorXml foi definido depois de FindDataSet.";
  // Each case makes the part objects stale even though nothing seems to change: the same version,
  // the same path, or a path that fails to load.
  for (const Caso& c : {Caso{"VersaoEsquema", [&] { return m->put_VersaoEsquema(Bstr("ve0006").get()); }},
                        Caso{"ArquivoConversorXml", [&] { return m->put_ArquivoConversorXml(Bstr(Template()).get()); }},
                        Caso{"ArquivoConversorXml (failed)",
                             [&] { return m->put_ArquivoConversorXml(Bstr("/nao/existe.xml").get()); }}}) {
    // The last case leaves the model without a usable template, and each pass needs parts to find,
    // so it is loaded afresh.
    ASSERT_EQ(m->put_ArquivoConversorXml(Bstr(Template()).get()), S_OK);
    ComPtr<IzelXmlDataSetX> p = Parte(m.get(), "B");
    // Shows that the object works before the change, so the failures after it come from the
    // change.
    ASSERT_EQ(p->First(), S_OK);
    // The HRESULT is ignored on purpose: two of the cases succeed and one fails.
    c.trocar();
    TakeErrorInfo();
    Bstr v;
    VARIANT_BOOL fim = 7;
    for (const auto& chamar : Membros(p.get(), &v, &fim)) {
      const Falha f = Falhou(chamar());
      EXPECT_EQ(f.hr, E_UNEXPECTED) << c.membro;
      EXPECT_EQ(f.info.description, obsoleta) << c.membro;
    }
    // FieldByNameValue failed without handing out a string.
    EXPECT_EQ(v.get(), nullptr);
  }

  // The parent released first: the part object keeps it (and the model) alive.
  ASSERT_EQ(m->put_ArquivoConversorXml(Bstr(Template()).get()), S_OK);
  ASSERT_EQ(m->Incluir(), S_OK);
  for (const char* campo : {"CNPJ_B11=22222222222222", "signAC_B12=SGR-SAT", "numeroCaixa_B14=007"})
    ASSERT_EQ(Set(m.get(), campo), S_OK);
  ComPtr<IzelXmlDataSetX> ultima = Parte(m.get(), "B");
  m.Reset();
  // `b` is stale but still holds the model. With it gone, `ultima` is the only holder left and the
  // check proves something.
  b.Reset();
  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_TRUE(LibraryLoaded());
  ASSERT_EQ(ultima->First(), S_OK) << TakeErrorInfo().description;
  // The value was set through the model before its last outside reference went.
  EXPECT_EQ(Campo(ultima.get(), "numeroCaixa_B14"), "007");
  ultima.Reset();
}

TEST_F(Morvix, DirectlyCreatedPartObjectFailsCleanly) {
  ComPtr<IzelXmlDataSetX> p = Create<IzelXmlDataSetX>(u"Morvix.zelXmlDataSetX");
  ASSERT_TRUE(p);
  const std::string msg =
      "Este objeto zelXmlDataSetX não está ligado a uma parte: obtenha-o por FindDataSet de um objeto zelMorvix.";
  Bstr v;
  // 7 is no valid VARIANT_BOOL; the check after the loop shows that a failing Eof still overwrites
  // it.
  VARIANT_BOOL fim = 7;
  for (const auto& chamar : Membros(p.get(), &v, &fim)) {
    const Falha f = Falhou(chamar());
    EXPECT_EQ(f.hr, E_UNEXPECTED);
    EXPECT_EQ(f.info.description, msg);
    EXPECT_EQ(f.info.source, kXmlDataSetXProgId);
  }
  EXPECT_EQ(fim, VARIANT_FALSE);
  EXPECT_EQ(v.get(), nullptr);
  // Late-bound, the failure arrives as an exception of the call.
  ComPtr<IDispatch> d;
  ASSERT_EQ(p.As(IID_IDispatch, &d), S_OK);
  std::vector<Variant> none;
  Variant r;
  EXCEPINFO ex{};
  // CallByName returns the general DISP_E_EXCEPTION; the member's own HRESULT and text travel in
  // `ex`.
  EXPECT_EQ(CallByName(d.get(), "Next", DISPATCH_METHOD, none, r.out(), &ex), DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, E_UNEXPECTED);
  EXPECT_EQ(BstrToUtf8(ex.bstrDescription), msg);
  // The three strings belong to the caller now; left alone, they would fail the BSTR count in
  // TearDown.
  SysFreeString(ex.bstrDescription);
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrHelpFile);
}

// The reporter is a plain function pointer and cannot carry a context, so the list it fills is
// reached through this pointer. It has to point to a living vector for as long as Relatar is
// installed.
std::vector<std::string>* g_relatados = nullptr;
void Relatar(const char* mensagem) { g_relatados->push_back(mensagem); }

// Makes the model's creation fail through the test seam and follows the message to both places
// where it arrives: the reporter and the error information.
TEST_F(Morvix, AFailedModelCreationGivesNoObject) {
  void* h = dlopen(ZEL_MORVIX, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  // The same path is registered as the server, so this handle and COM share one loaded copy, and
  // what is set here applies to the objects COM creates.
  auto falhar = reinterpret_cast<void (*)(const char*)>(dlsym(h, "TEST_MorvixFailModelCreation"));
  auto relator = reinterpret_cast<SetCreationReporterFn>(dlsym(h, "MorvixSetCreationReporter"));
  ASSERT_TRUE(falhar && relator);
  std::vector<std::string> relatados;
  g_relatados = &relatados;
  relator(&Relatar);
  falhar("Sem memória para o modelo");
  ComPtr<IzelMorvix> m;
  EXPECT_EQ(CoCreateInstance(CLSID_zelMorvix, nullptr, CLSCTX_INPROC_SERVER, IzelMorvix::kIid, m.out_void()),
            E_UNEXPECTED);
  EXPECT_FALSE(m);
  // Reported exactly once, with a full stop added to the message that was planted without one.
  EXPECT_EQ(relatados, std::vector<std::string>{"Sem memória para o modelo."});
  // The same error information as every failed creation of the suite's servers.
  const ErrorRecord e = TakeErrorInfo();
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.description, "Sem memória para o modelo.");
  EXPECT_EQ(e.source, kMorvixProgId);
  EXPECT_TRUE(e.guid == IzelMorvix::kIid);
  // Both hooks are taken back before the list goes out of scope, and the creation that follows
  // shows that the failure does not stick.
  falhar(nullptr);
  relator(nullptr);
  m = NewMorvix();
  EXPECT_TRUE(m);
  // The object goes before the test's handle, so that no library code is needed after the last
  // reference to the library is dropped.
  m.Reset();
  dlclose(h);
}

// A host that tidies up while others work: three threads create and release
// objects while a fourth frees unused libraries. The library goes only when
// none of its code can still run, so nothing crashes, and at the end it goes.
TEST_F(Morvix, FreeingUnusedLibrariesWhileOthersCreateAndRelease) {
  // Each run starts with the library unloaded and ends the same way, so loading and unloading are
  // repeated as well.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::atomic<int> working{3};
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (int i = 0; i < 40; ++i) {
          // Declared inside the loop, so each object is released before the next is created.
          // Between the two the thread may hold nothing of the library, which is when the fourth
          // thread can unload it.
          ComPtr<IzelMorvix> m;
          const HRESULT hr =
              CoCreateInstance(CLSID_zelMorvix, nullptr, CLSCTX_INPROC_SERVER, IzelMorvix::kIid, m.out_void());
          EXPECT_EQ(hr, S_OK);
          if (m) {
            Bstr v;
            EXPECT_EQ(m->get_VersaoEsquema(v.out()), S_OK);
            ++created;
          }
        }
        CoUninitialize();
        // Counted down only after CoUninitialize, so the freeing thread keeps going while the
        // workers leave COM too.
        --working;
      });
    }
    threads.emplace_back([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      while (working.load() > 0) CoFreeUnusedLibraries();
      CoUninitialize();
    });
    for (std::thread& t : threads) t.join();
    // Three threads with 40 objects each: 3 x 40 = 120, so no creation was lost to an unload.
    EXPECT_EQ(created.load(), 120);
    // The final sweep without delay. This thread's own initialisation from SetUp is still in
    // force, so COM is available although the workers have left it.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(LibraryLoaded());
  }
}

// The shipped library exports its entry points and nothing else: the seams
// the tests use live only in their own build of the same object files.
TEST(MorvixShipped, ExportsOnlyItsEntryPoints) {
  // Whole sets are compared, so a name too many fails as well as one too few. The test reads the
  // library files only and needs neither the fixture nor a registration.
  const std::set<std::string> expected{"DllCanUnloadNow",     "DllGetClassObject",         "DllRegisterServer",
                                       "DllUnregisterServer", "MorvixSetCreationReporter", "MorvixVersionInfo"};
  EXPECT_EQ(zel::test::ExportedNames(ZEL_MORVIX_SHIPPED), expected);
  // Shows that the listing can find the seam where it exists, which gives its absence above some
  // weight.
  EXPECT_EQ(zel::test::ExportedNames(ZEL_MORVIX).count("TEST_MorvixFailModelCreation"), 1u);
}

// One lock per model: calls from several threads on one object and its part
// objects run one at a time.
TEST_F(Morvix, ThreadsShareOneModelSafely) {
  ComPtr<IzelMorvix> m = ComTemplate();
  ASSERT_EQ(m->Incluir(), S_OK);
  // The field written below is read through this part as well, so the model and the part object
  // compete for the same record.
  ComPtr<IzelXmlDataSetX> e = Parte(m.get(), "E");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Set(m.get(), "xNome_E04=thread " + std::to_string(t)), S_OK);
        Bstr v;
        EXPECT_EQ(m->GetCampo(Bstr("xNome_E04").get(), v.out()), S_OK);
        // Another thread may write between this one's write and read, so the number can be
        // anyone's. The start must still be whole: a mixed or half-written value would break it.
        EXPECT_EQ(v.Utf8().rfind("thread ", 0), 0u);
        Eof(e.get());
        // No thread moves the cursor, so each read finds the same record.
        EXPECT_EQ(e->FieldByNameValue(Bstr("xNome_E04").get(), v.out()), S_OK);
        // True for i = 0, 50, 100 and 150, so each thread makes and releases four more part
        // objects while the others read and write.
        if (i % 50 == 0) {
          ComPtr<IzelXmlDataSetX> outra;
          EXPECT_EQ(m->FindDataSet(Bstr("e").get(), outra.out()), S_OK);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace zel::datasets
