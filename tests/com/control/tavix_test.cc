// The Tavix control as COM hosts see it: loaded by ProgID from a temporary
// registry, called early-bound (vtable) and late-bound (IDispatch), with
// the test SAT driver behind the component and an events sink in front.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfesat/core/test_support.h"
#include "com/control/tavix_fixture.h"
#include "cfesat/zelCFeSat.h"
#include "com/control/memory_bag.h"
#include "com/failing_calls.h"
#include "com/shipped_exports.h"
#include "zel/com/object.h"
#include "zel/com/ole.h"
#include "zel/com/registry.h"
#include "zel/com/support.h"
#include "zel/control/tavix.h"
#include "zel/platform/codepage.h"
#include "cfesat/zelCFeSatEmUso.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel::control {
namespace {

using test::ReadAll;
using test::ReadRecords;
using test::ScopedEnv;
using test::TempDir;

// The members in vtable order, as hosts know them: name, DISPID, property
// or method, and the type of the property or of the method's result.
struct Row {
  // The spelling the type information must report, checked letter for letter. The late-binding
  // tests also look it up in upper and lower case.
  const char* name;
  // The ids run without a gap from 201 to 282 but do not follow the order of the rows, because the
  // rows are in vtable order. ListarCertificados (279), for instance, stands before NomeDllSat
  // (201).
  DISPID id;
  bool property;
  // For a property this is both the type written and the type read. For a method it is the type of
  // the result, and VT_EMPTY says that the method gives none, so no trailing return parameter is
  // expected.
  VARTYPE vt;
};
// The order of the rows is what the tests check, since slots are counted from it. A property takes
// two slots, read then write, and a method takes one, after the 7 slots of IUnknown and IDispatch.
// UF has slots 7 and 8; the seven properties before LoadConfig fill 14 slots, so LoadConfig has
// slot 21. A row put in, left out or moved shifts the expected slot of each row after it.
const Row kRows[] = {
    {"UF", 202, true, VT_BSTR},
    {"DiretorioTemplates", 206, true, VT_BSTR},
    {"CNPJContribuinte", 208, true, VT_BSTR},
    {"DiretorioLog", 211, true, VT_BSTR},
    {"DiretorioEsquemas", 214, true, VT_BSTR},
    {"DiretorioLogErro", 223, true, VT_BSTR},
    {"QtdeCopias", 242, true, VT_INT},
    {"LoadConfig", 252, false, VT_EMPTY},
    {"SaveConfig", 253, false, VT_EMPTY},
    {"ListarCertificados", 279, false, VT_BSTR},
    {"NomeDllSat", 201, true, VT_BSTR},
    {"CodigoAtivacao", 203, true, VT_BSTR},
    {"CnpjSoftwareHouse", 204, true, VT_BSTR},
    {"NomeCertificado", 205, true, VT_BSTR},
    {"LogotipoEmitente", 207, true, VT_BSTR},
    {"LineDelimiter", 209, true, VT_BSTR},
    {"ModeloImpressao", 210, true, VT_BSTR},
    {"LoadDllFunctions", 212, false, VT_EMPTY},
    {"AtivarSAT", 213, false, VT_BSTR},
    {"BloquearSAT", 215, false, VT_BSTR},
    {"DesbloquearSAT", 216, false, VT_BSTR},
    {"TesteFImAFim", 217, false, VT_BSTR},
    {"ConsultarNumeroSessao", 218, false, VT_BSTR},
    {"ConsultarStatusOperacional", 219, false, VT_BSTR},
    {"ConfigurarInterfaceDeREde", 220, false, VT_BSTR},
    {"ConsultarSAT", 221, false, VT_BSTR},
    {"ExtrairLogs", 222, false, VT_BSTR},
    {"EnviarDadosVenda", 224, false, VT_BSTR},
    {"CancelarUltimaVenda", 225, false, VT_BSTR},
    {"TrocarCodigoDeAtivacao", 226, false, VT_BSTR},
    {"ComunicarCertificadoICPBRASIL", 227, false, VT_BSTR},
    {"AssociarAssinatura", 228, false, VT_BSTR},
    {"AtualizarSoftwareSAT", 229, false, VT_BSTR},
    {"ImprimirCFeSAT", 230, false, VT_EMPTY},
    {"VisualizarCFeSAT", 231, false, VT_EMPTY},
    {"EditarCFeSAT", 232, false, VT_EMPTY},
    {"ExportarCFeSAT", 233, false, VT_EMPTY},
    {"DiretorioCopiaSeguranca", 234, true, VT_BSTR},
    {"ConverterLoteParaXml", 235, false, VT_BSTR},
    {"EditarCFeSATCancelada", 236, false, VT_EMPTY},
    {"ImprimirCFeSATCancelada", 237, false, VT_EMPTY},
    {"VisualizarCFeSATCancelada", 238, false, VT_EMPTY},
    {"ExportarCFeSATCancelada", 239, false, VT_EMPTY},
    {"AssociarAssinaturaSignAC", 240, false, VT_BSTR},
    {"GerarSignAC", 241, false, VT_BSTR},
    {"TipoInter", 243, true, VT_BSTR},
    {"SSID", 244, true, VT_BSTR},
    {"Seg", 245, true, VT_BSTR},
    {"Codigo", 246, true, VT_BSTR},
    {"TipoLan", 247, true, VT_BSTR},
    {"LanIP", 248, true, VT_BSTR},
    {"LanMask", 249, true, VT_BSTR},
    {"LanGW", 250, true, VT_BSTR},
    {"LanDNS1", 251, true, VT_BSTR},
    {"LanDNS2", 254, true, VT_BSTR},
    {"Senha", 255, true, VT_BSTR},
    {"Usuario", 256, true, VT_BSTR},
    {"Proxy", 257, true, VT_BSTR},
    {"Proxy_ip", 258, true, VT_BSTR},
    {"Proxy_porta", 259, true, VT_BSTR},
    {"Proxy_user", 260, true, VT_BSTR},
    {"Proxy_senha", 261, true, VT_BSTR},
    {"ValidarEsquemaAntesEnvio", 262, true, VT_BOOL},
    {"EmailDestinatario", 263, true, VT_BSTR},
    {"EmailRemetente", 264, true, VT_BSTR},
    {"EmailServidorSmtp", 265, true, VT_BSTR},
    {"EmailUsuario", 266, true, VT_BSTR},
    {"EmailSenha", 267, true, VT_BSTR},
    {"EmailAssunto", 268, true, VT_BSTR},
    {"EmailMensagem", 269, true, VT_BSTR},
    {"EmailPorta", 270, true, VT_I4},
    {"EmailAutenticacao", 271, true, VT_BOOL},
    {"EmailCCo", 272, true, VT_BSTR},
    {"EmailCC", 273, true, VT_BSTR},
    {"EmailTimeOut", 274, true, VT_I4},
    {"EmailAnexarImpressaoPDF", 275, true, VT_BOOL},
    {"EmailConteudoHtml", 276, true, VT_BOOL},
    {"EnviarCFeSatDestinatario", 277, false, VT_EMPTY},
    {"EnviarCFeSATDestinatarioCancelada", 278, false, VT_EMPTY},
    {"UtilizarEmuladorSefaz", 280, true, VT_BOOL},
    {"ExibirDetalhamento", 281, true, VT_BOOL},
    {"ParamsAvancados", 282, true, VT_BSTR},
};

// ---- type information, vtable and DISPIDs -----------------------------------

TEST_F(Tavix, EveryMemberAgreesInTypeInfoVtableAndDispid) {
  // IDispatch hands out the dispatch view; the vtable view is its
  // reference -1, as in COM type libraries.
  ComPtr<ITypeInfo> disp;
  ASSERT_EQ(ctl_->GetTypeInfo(0, 0, disp.out()), S_OK);
  HREFTYPE vtable_ref = 0;
  ASSERT_EQ(disp->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetRefTypeInfo(vtable_ref, info.out()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IzelTavix::kIid);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  // 132 entries are the 50 properties counted twice, once for the read and once for the write,
  // plus the 32 methods.
  EXPECT_EQ(attr->cFuncs, 132);
  // The size is in bytes and includes the inherited slots: 3 of IUnknown, 4 of IDispatch, then the
  // 132 of the interface, which with 8-byte pointers makes 139 * 8 = 1112.
  EXPECT_EQ(attr->cbSizeVft, (7 + 132) * sizeof(void*));
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);
  ASSERT_EQ(disp->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 132);
  // The dispatch view has the same 132 members but reports a vtable of IDispatch's 7 slots alone,
  // because its members are reached through Invoke and have no slots of their own.
  EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*));
  disp->ReleaseTypeAttr(attr);

  int properties = 0, methods = 0;
  // Indexed directly by DISPID, so it needs 283 places for 282 to be a valid index. Places 0 to
  // 200 stay unused.
  std::vector<bool> seen(283, false);
  // Counts function descriptions, not rows: it moves on by two for a property and by one for a
  // method, and is the index in both views and in the description table.
  UINT index = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    (row.property ? properties : methods)++;
    // A second row with the same DISPID is caught here. Together with the counts at the end, this
    // shows that the 82 rows fill the 82 ids exactly once.
    EXPECT_FALSE(seen[row.id]);
    seen[row.id] = true;
    // The read entry must come before the write entry, both here and in the vtable. The raw slot
    // test below relies on the same order when it takes the first of the two slots as the read.
    const std::vector<INVOKEKIND> kinds = row.property ? std::vector<INVOKEKIND>{INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT}
                                                       : std::vector<INVOKEKIND>{INVOKE_FUNC};
    for (INVOKEKIND kind : kinds) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(index, &f), S_OK);
      EXPECT_EQ(f->memid, row.id);
      EXPECT_EQ(f->invkind, kind);
      // oVft is a byte offset, not a slot number. The first member, at index 0, lies at 7 * 8 = 56
      // with 8-byte pointers.
      EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + index) * sizeof(void*)));
      EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
      FUNCDESC* d = nullptr;
      ASSERT_EQ(disp->GetFuncDesc(index, &d), S_OK);
      EXPECT_EQ(d->funckind, FUNC_DISPATCH);
      EXPECT_EQ(d->memid, row.id);
      EXPECT_EQ(d->invkind, kind);
      // A write takes its value directly as the first parameter in both views. It has no return
      // parameter, so it must be told apart before the branch that looks for one.
      if (kind == INVOKE_PROPERTYPUT) {
        EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, row.vt);
        EXPECT_EQ(d->lprgelemdescParam[0].tdesc.vt, row.vt);
        EXPECT_EQ(d->elemdescFunc.tdesc.vt, VT_VOID);
      } else if (row.vt != VT_EMPTY) {
        // The vtable entry writes through a pointer; the dispatch member
        // returns the value itself.
        const ELEMDESC& last = f->lprgelemdescParam[f->cParams - 1];
        // The result is the last parameter of the vtable entry and is marked as the return value.
        // The dispatch view drops that parameter, so a member such as AtivarSAT, called with a
        // session, a kind and a place for the answer, has three parameters here and two there.
        EXPECT_TRUE(last.paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
        ASSERT_EQ(last.tdesc.vt, VT_PTR);
        EXPECT_EQ(last.tdesc.lptdesc->vt, row.vt);
        EXPECT_EQ(d->cParams, f->cParams - 1);
        EXPECT_EQ(d->elemdescFunc.tdesc.vt, row.vt);
      } else {
        EXPECT_EQ(d->cParams, f->cParams);
        EXPECT_EQ(d->elemdescFunc.tdesc.vt, VT_VOID);
      }
      // The descriptions belong to the type information that handed them out, so each goes back to
      // its own view, and only after the last read through it.
      disp->ReleaseFuncDesc(d);
      info->ReleaseFuncDesc(f);
      // The description table gives the slot as a plain number, while the type information gives
      // it in bytes. Checking both at the same index keeps the two sources from drifting apart.
      EXPECT_EQ(Describe<IzelTavix>().members[index].slot, static_cast<int>(7 + index));
      ++index;
    }
    // A property's read and write share one DISPID, so the name is asked once per row and not once
    // per function description. The text returned belongs to the caller and is freed below.
    BSTR name = nullptr;
    UINT count = 0;
    ASSERT_EQ(info->GetNames(row.id, &name, 1, &count), S_OK);
    EXPECT_EQ(BstrToUtf8(name), row.name);
    SysFreeString(name);
    // Late binding finds the member in any letter case.
    for (const std::string& spelling : {std::string(row.name), Upper(row.name), Lower(row.name)}) {
      // GetIDsOfNames takes pointers to writable wide text, so the converted name needs a variable
      // of its own that outlives the call.
      std::u16string wide = Utf8ToUtf16(spelling);
      LPOLESTR names[] = {wide.data()};
      DISPID id = 0;
      EXPECT_EQ(ctl_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << spelling;
      EXPECT_EQ(id, row.id) << spelling;
    }
  }
  EXPECT_EQ(index, 132u);
  EXPECT_EQ(properties, 50);
  EXPECT_EQ(methods, 32);
  // With no id seen twice, 82 rows and the ids 201 to 282 all present, the table has neither gaps
  // nor strangers.
  for (DISPID id = 201; id <= 282; ++id) EXPECT_TRUE(seen[id]) << id;
}

// Each property is written once through IDispatch, then read through IDispatch and through a
// function pointer taken straight from the vtable. The raw call would reach the wrong function if
// the compiled class and the row order differed, which a call through the C++ interface cannot
// show.
TEST_F(Tavix, EveryPropertyReadsTheSameThroughItsVtableSlotAndLateBinding) {
  Configure(ctl_.get());
  // The first word of a COM object is the address of its table of functions. Each entry is then
  // called as a plain function with the object as its first argument.
  void** vtable = *reinterpret_cast<void***>(ctl_.get());
  // Counts slots exactly as the type information test does: past the 7 inherited ones, then one
  // for a method and two for a property. Methods must be counted too, or each later property would
  // be read through another member's slot.
  UINT slot = 7;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    if (!row.property) {
      ++slot;
      continue;
    }
    const UINT get_slot = slot;
    slot += 2;
    const std::string name = row.name;
    // Written late-bound in lower case, read late-bound in upper case and
    // through the raw vtable slot of the read entry.
    std::string written;
    Variant value;
    if (row.vt == VT_BSTR) {
      // The text depends on the name: folders get a path inside the temporary folder with its
      // closing slash, NomeDllSat gets the real test driver, and the others get a made-up value
      // such as "v-SSID". Each property so has its own text, and a read that lands on a neighbour
      // is noticed.
      written = name.rfind("Diretorio", 0) == 0 ? dir_.Path() + name + "/"
                : name == "NomeDllSat"          ? std::string(ZEL_TEST_DRIVER)
                                                : "v-" + name;
      value = Variant::Text(written);
    } else if (row.vt == VT_BOOL) {
      value = Variant::Bool(true);
    } else {
      value = Variant::Long(7);
    }
    std::vector<Variant> args;
    args.push_back(std::move(value));
    ASSERT_EQ(Late(Lower(name), DISPATCH_PROPERTYPUT, std::move(args), nullptr), S_OK);
    const std::string late = LateText(Upper(name));
    std::string early;
    if (row.vt == VT_BSTR) {
      BSTR b = nullptr;
      ASSERT_EQ(reinterpret_cast<HRESULT (*)(IzelTavix*, BSTR*)>(vtable[get_slot])(ctl_.get(), &b), S_OK);
      early = BstrToUtf8(b);
      SysFreeString(b);
      // Two properties do not read back as written: UF comes back in capitals, so "v-UF" reads
      // "V-UF", and NomeCertificado comes back as a line with its CR LF. The other texts must
      // return unchanged.
      const std::string expected = name == "UF"                ? Upper(written)
                                   : name == "NomeCertificado" ? written + "\r\n"
                                                               : written;
      EXPECT_EQ(early, expected);
    } else if (row.vt == VT_BOOL) {
      VARIANT_BOOL b = 0;
      ASSERT_EQ(reinterpret_cast<HRESULT (*)(IzelTavix*, VARIANT_BOOL*)>(vtable[get_slot])(ctl_.get(), &b), S_OK);
      EXPECT_EQ(b, VARIANT_TRUE);
      // VARIANT_TRUE is -1, and this is the text the late-bound value must convert to. It is
      // written out so that one comparison below serves for the three types.
      early = "-1";
    } else {
      LONG n = 0;
      // VT_INT and VT_I4 are both 32 bits wide, so one LONG serves for QtdeCopias as well as for
      // the e-mail port and time-out.
      ASSERT_EQ(reinterpret_cast<HRESULT (*)(IzelTavix*, LONG*)>(vtable[get_slot])(ctl_.get(), &n), S_OK);
      EXPECT_EQ(n, 7);
      early = "7";
    }
    EXPECT_EQ(late, early);
  }
}

TEST_F(Tavix, EventsInterfaceEnumerationsAndClass) {
  const InterfaceDesc& events = TavixEventsDesc();
  // The sizes are asserted before the members are indexed, so a shorter description stops the test
  // here instead of reading past its end.
  ASSERT_EQ(events.members.size(), 2u);
  // The events interface is not dual: a sink is called through IDispatch alone, and so the DISPIDs
  // checked below are what a host depends on.
  EXPECT_FALSE(events.dual);
  EXPECT_EQ(events.members[0].name, "OnLog");
  EXPECT_EQ(events.members[0].dispid, 201);
  ASSERT_EQ(events.members[0].params.size(), 4u);
  const char* names[] = {"aNome", "aNumeroSessao", "aFileName", "aContent"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events.members[0].params[i].name, names[i]);
    EXPECT_EQ(events.members[0].params[i].vt, VT_BSTR);
  }
  EXPECT_EQ(events.members[1].name, "OnProgressLog");
  EXPECT_EQ(events.members[1].dispid, 202);
  EXPECT_EQ(events.members[1].params[0].name, "aLogMessage");

  const auto& enums = TavixEnums();
  ASSERT_EQ(enums.size(), 3u);
  EXPECT_STREQ(enums[0].name, "TCertificadoAtivacaoSatKind");
  EXPECT_EQ(enums[0].members, (std::vector<std::pair<const char*, LONG>>{
                                  {"caACSATSEFAZ", 1}, {"caICPBRASIL", 2}, {"caRENOVACAOICPBRASIL", 3}}));
  // The interface's constants and the component's own enumerations are separate types. Their
  // numbers must agree, because a host passes only the number.
  EXPECT_EQ(static_cast<LONG>(caACSATSEFAZ), static_cast<LONG>(TCertificadoAtivacaoSat::caACSATSEFAZ));
  EXPECT_EQ(static_cast<LONG>(caRENOVACAOICPBRASIL), static_cast<LONG>(TCertificadoAtivacaoSat::caRENOVACAOICPBRASIL));
  EXPECT_STREQ(enums[1].name, "TOpcaoCodigoAtivacaoSatKind");
  EXPECT_EQ(static_cast<LONG>(caEmergencia), static_cast<LONG>(TOpcaoCodigoAtivacaoSat::caEmergencia));
  EXPECT_STREQ(enums[2].name, "TFormatoExportacaoKind");
  EXPECT_EQ(static_cast<LONG>(feHTML), static_cast<LONG>(TFormatoExportacao::feHTML));

  ComPtr<IProvideClassInfo> pci;
  // A container that holds only an object pointer learns its class this way, without the registry
  // or the class id.
  ASSERT_EQ(ctl_.As(IID_IProvideClassInfo, &pci), S_OK);
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(pci->GetClassInfo(cls.out()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, CLSID_zelTavix);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCONTROL);
  cls->ReleaseTypeAttr(attr);
  ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(ctl_.As(IID_ISupportErrorInfo, &sei), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IzelTavix::kIid), S_OK);
}

// The whole type library, as a client that knows nothing else reads it:
// through ITypeLib from the type information, and from the registry.
TEST_F(Tavix, TypeLibraryListsItsEnumerationsInterfacesAndClass) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(ctl_->GetTypeInfo(0, 0, info.out()), S_OK);
  ComPtr<ITypeLib> lib;
  // Starts at a value the library of six entries cannot give, so the check for 3 further down
  // proves that the call filled it in.
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(lib.out(), &index), S_OK);
  ASSERT_TRUE(lib);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_Tavix);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 0);
  // 1033 is 0x409, the same language that appears as the key "409" in the registration table.
  EXPECT_EQ(la->lcid, 1033u);
  EXPECT_EQ(la->syskind, SYS_WIN64);
  EXPECT_EQ(la->wLibFlags, LIBFLAG_FCONTROL);
  lib->ReleaseTLibAttr(la);
  Bstr name;
  // Index -1 asks for the documentation of the library itself; 0 and above mean its entries.
  ASSERT_EQ(lib->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "Tavix");

  // Every entry: kind and name; the enumerations with their members.
  std::vector<std::string> entries;
  std::map<std::string, std::vector<std::pair<std::string, LONG>>> enums;
  ASSERT_EQ(lib->GetTypeInfoCount(), 6u);
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind{};
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    Bstr n;
    ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), n.out(), nullptr, nullptr, nullptr), S_OK);
    // The kind is written as its number: 0 for an enumeration, 4 for a dispatch interface, 5 for a
    // class. The dual interface is listed by its dispatch view, so it appears as "4:IzelTavix" and
    // not as a plain interface.
    entries.push_back(std::to_string(kind) + ":" + n.Utf8());
    if (kind != TKIND_ENUM) continue;
    ComPtr<ITypeInfo> e;
    ASSERT_EQ(lib->GetTypeInfo(i, e.out()), S_OK);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(e->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->typekind, TKIND_ENUM);
    for (WORD v = 0; v < a->cVars; ++v) {
      VARDESC* var = nullptr;
      ASSERT_EQ(e->GetVarDesc(v, &var), S_OK);
      EXPECT_EQ(var->varkind, VAR_CONST);
      BSTR member = nullptr;
      UINT got = 0;
      ASSERT_EQ(e->GetNames(var->memid, &member, 1, &got), S_OK);
      // The value lives inside the variable description, so it is copied before ReleaseVarDesc
      // gives that memory back.
      enums[n.Utf8()].push_back({BstrToUtf8(member), var->lpvarValue->lVal});
      SysFreeString(member);
      e->ReleaseVarDesc(var);
    }
    e->ReleaseTypeAttr(a);
  }
  EXPECT_EQ(entries,
            (std::vector<std::string>{"0:TCertificadoAtivacaoSatKind", "0:TOpcaoCodigoAtivacaoSatKind",
                                      "0:TFormatoExportacaoKind", "4:IzelTavix", "4:IzelTavixEvents", "5:zelTavix"}));
  using Members = std::vector<std::pair<std::string, LONG>>;
  EXPECT_EQ(enums["TCertificadoAtivacaoSatKind"],
            (Members{{"caACSATSEFAZ", 1}, {"caICPBRASIL", 2}, {"caRENOVACAOICPBRASIL", 3}}));
  EXPECT_EQ(enums["TOpcaoCodigoAtivacaoSatKind"], (Members{{"caNormal", 1}, {"caEmergencia", 2}}));
  EXPECT_EQ(enums["TFormatoExportacaoKind"], (Members{{"fePDF", 1}, {"feHTML", 2}}));
  EXPECT_EQ(index, 3u);  // IzelTavix

  // The class: IzelTavix as default, IzelTavixEvents as default source.
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_zelTavix, cls.out()), S_OK);
  // Entry 0 is the interface the object implements and entry 1 the one it calls. FSOURCE marks the
  // second as events, and FDEFAULT on both lets a scripting host pick them without being told.
  for (UINT k = 0; k < 2; ++k) {
    HREFTYPE ref = 0;
    INT flags = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(k, &ref), S_OK);
    ASSERT_EQ(cls->GetImplTypeFlags(k, &flags), S_OK);
    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, itf.out()), S_OK);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(itf->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->guid, k == 0 ? IzelTavix::kIid : IID_IzelTavixEvents);
    itf->ReleaseTypeAttr(a);
    EXPECT_EQ(flags, k == 0 ? IMPLTYPEFLAG_FDEFAULT : (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE));
  }

  // Enumeration arguments are typed with their enumeration.
  struct Typed {
    DISPID id;
    // Counted from 0 among the parameters of the vtable entry. AtivarSAT takes the session first,
    // so its kind is argument 1; ExportarCFeSATCancelada takes two documents and a model first, so
    // its format is argument 3.
    int arg;
    const char* enumeration;
  };
  for (const Typed& t : {Typed{213, 1, "TCertificadoAtivacaoSatKind"}, Typed{226, 1, "TOpcaoCodigoAtivacaoSatKind"},
                         Typed{233, 2, "TFormatoExportacaoKind"}, Typed{239, 3, "TFormatoExportacaoKind"}}) {
    SCOPED_TRACE(t.id);
    const auto& members = Describe<IzelTavix>().members;
    // Finds the function index by DISPID in the description table, which has the order of the type
    // information. The search has no end check, so each id listed above must belong to the
    // interface.
    UINT at = 0;
    while (members[at].dispid != t.id) ++at;
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(at, &f), S_OK);
    const TYPEDESC& td = f->lprgelemdescParam[t.arg].tdesc;
    EXPECT_EQ(td.vt, VT_USERDEFINED);
    ComPtr<ITypeInfo> e;
    ASSERT_EQ(info->GetRefTypeInfo(td.hreftype, e.out()), S_OK);
    // td refers into this description, so it can be released only after the referenced enumeration
    // has been fetched.
    info->ReleaseFuncDesc(f);
    Bstr n;
    ASSERT_EQ(e->GetDocumentation(DISPID_UNKNOWN, n.out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(n.Utf8(), t.enumeration);
  }

  // From the registered TypeLib key, in any minor version at least the one asked.
  ComPtr<ITypeLib> reg;
  ASSERT_EQ(LoadRegTypeLib(LIBID_Tavix, 1, 0, 0, reg.out()), S_OK);
  EXPECT_EQ(reg->GetTypeInfoCount(), 6u);
  ComPtr<ITypeLib> none;
  // The major version must match exactly, so asking for 2 finds nothing. The next line asks for
  // 1.1, which the registered 1.0 is too old to satisfy, although its major version is right.
  EXPECT_EQ(LoadRegTypeLib(LIBID_Tavix, 2, 0, 0, none.out()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(LIBID_Tavix, 1, 1, 0, none.out()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(none);
  ComPtr<ITypeLib> file;
  // Reads the library from the module itself, with no registry lookup, and must find the same six
  // entries.
  ASSERT_EQ(LoadTypeLib(Utf8ToUtf16(ZEL_TAVIX).c_str(), file.out()), S_OK);
  EXPECT_EQ(file->GetTypeInfoCount(), 6u);
}

// ---- marshalling ----------------------------------------------------------------

TEST_F(Tavix, ReadsGoThroughTheComponentsAccessors) {
  // A new control: the folders' defaults below the host program's folder.
  const std::string log = ReadText(&IzelTavix::get_DiretorioLog);
  // The length is tested first because substr would throw if the start lay before the text, which
  // would hide a short answer behind an exception.
  EXPECT_EQ(log.size() >= 4 ? log.substr(log.size() - 4) : log, "Log/");
  EXPECT_EQ(log.front(), '/');
  EXPECT_EQ(WriteText(&IzelTavix::put_UF, "rj"), S_OK);
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "RJ");
  EXPECT_NE(ReadText(&IzelTavix::get_ModeloImpressao), "");
  EXPECT_EQ(ReadText(&IzelTavix::get_LineDelimiter), "|");
  int copias = 0;
  EXPECT_EQ(ctl_->get_QtdeCopias(&copias), S_OK);
  EXPECT_EQ(copias, 1);
  VARIANT_BOOL anexar = 0;
  EXPECT_EQ(ctl_->get_EmailAnexarImpressaoPDF(&anexar), S_OK);
  EXPECT_EQ(anexar, VARIANT_TRUE);
}

TEST_F(Tavix, BooleansTakeAnyNonZeroAndReadMinusOne) {
  struct Case {
    VARIANT_BOOL written;
    VARIANT_BOOL read;
  };
  // The values show that the whole 16 bits are tested: 0x100 is not zero, but its low byte is, so
  // cutting it down to one byte would read it as false. Any true value reads back as -1, never as
  // the number written.
  for (const Case c : {Case{1, -1}, Case{-1, -1}, Case{0x100, -1}, Case{0, 0}}) {
    SCOPED_TRACE(c.written);
    // 5 is neither of the two expected results, so a read that returned S_OK without writing would
    // fail the first check.
    VARIANT_BOOL v = 5;
    EXPECT_EQ(ctl_->put_EmailAutenticacao(c.written), S_OK);
    EXPECT_EQ(ctl_->get_EmailAutenticacao(&v), S_OK);
    EXPECT_EQ(v, c.read);
    EXPECT_EQ(ctl_->put_UtilizarEmuladorSefaz(c.written), S_OK);
    EXPECT_EQ(ctl_->get_UtilizarEmuladorSefaz(&v), S_OK);
    EXPECT_EQ(v, c.read);
  }
}

TEST_F(Tavix, CertificateNamesReadAsLinesEndedByCrLf) {
  struct Case {
    const char* written;
    const char* read;
  };
  // LF, CR LF and a lone CR each end a line, and the last line gets its ending too. "A\r\nB\rC"
  // therefore reads as three lines, each closed by CR LF, while the empty text holds no line and
  // stays empty.
  const Case cases[] = {{"Loja", "Loja\r\n"}, {"A\nB", "A\r\nB\r\n"}, {"A\r\nB\rC", "A\r\nB\r\nC\r\n"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(WriteText(&IzelTavix::put_NomeCertificado, c.written), S_OK);
    EXPECT_EQ(ReadText(&IzelTavix::get_NomeCertificado), c.read);
  }
}

TEST_F(Tavix, AnOutTextIsOverwrittenNotFreed) {
  // The caller's text stays the caller's: freeing it here after the call
  // would be a double free if the member had freed it.
  BSTR mine = SysAllocString(u"do chamador");
  BSTR out = mine;
  EXPECT_EQ(ctl_->get_LineDelimiter(&out), S_OK);
  EXPECT_NE(out, mine);
  EXPECT_EQ(BstrToUtf8(out), "|");
  SysFreeString(out);
  // Puts the caller's text back in the variable, so that the failing call also starts with a
  // non-null value and the null found afterwards must have been written by the member.
  out = mine;
  // A failing member leaves null in it.
  Bstr versao("VE0006");
  EXPECT_EQ(ctl_->ConverterLoteParaXml(nullptr, versao.get(), &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
  TakeErrorInfo();
  // The only free of this text. It comes last, after both calls have had the chance to touch it.
  SysFreeString(mine);
}

// Which texts cross through the system code page: the three settings kept
// as 8-bit text lose what the code page lacks; every other text is kept;
// documents for the device are refused by the component instead.
TEST_F(Tavix, CodePageTable) {
  // The system code page is a setting of the whole process. The destructor puts it back even when
  // an ASSERT leaves the test early, so later tests do not run under windows-1252.
  struct Restore {
    codepage::CodePage old = codepage::SystemCodePage();
    ~Restore() { codepage::SetSystemCodePage(old); }
  } restore;
  // The euro sign and the cedilla do exist in windows-1252 and must survive. Only the last
  // character can be lost, which separates a real conversion from one that merely keeps ASCII.
  const std::string text = "1€ç\u2603";  // the snowman has no windows-1252 form
  struct Case {
    HRESULT (IzelTavix::*put)(BSTR);
    HRESULT (IzelTavix::*get)(BSTR*);
    // True for the properties that pass through the system code page. The others must return the
    // text unchanged under both code pages.
    bool eight_bit;
  };
  const Case cases[] = {
      {&IzelTavix::put_CNPJContribuinte, &IzelTavix::get_CNPJContribuinte, true},
      {&IzelTavix::put_CodigoAtivacao, &IzelTavix::get_CodigoAtivacao, true},
      {&IzelTavix::put_CnpjSoftwareHouse, &IzelTavix::get_CnpjSoftwareHouse, true},
      {&IzelTavix::put_EmailAssunto, &IzelTavix::get_EmailAssunto, false},
      {&IzelTavix::put_SSID, &IzelTavix::get_SSID, false},
      {&IzelTavix::put_ParamsAvancados, &IzelTavix::get_ParamsAvancados, false},
      {&IzelTavix::put_LogotipoEmitente, &IzelTavix::get_LogotipoEmitente, false},
  };
  for (const auto cp : {codepage::CodePage::Windows1252, codepage::CodePage::Utf8}) {
    codepage::SetSystemCodePage(cp);
    for (const Case& c : cases) {
      EXPECT_EQ(WriteText(c.put, text), S_OK);
      // A loss needs both conditions. Under UTF-8 even the 8-bit settings keep the snowman; under
      // windows-1252 it becomes a question mark and "1€ç" before it stays.
      const bool lossy = c.eight_bit && cp == codepage::CodePage::Windows1252;
      EXPECT_EQ(ReadText(c.get), lossy ? "1€ç?" : text);
    }
  }
  // A sale holding a character the code page lacks never reaches the device.
  codepage::SetSystemCodePage(codepage::CodePage::Windows1252);
  Configure(ctl_.get());
  std::string venda = Venda();
  // The character goes inside the first product name, just before its closing tag, so the sale
  // stays well-formed XML and the refusal can only be about the character.
  const auto at = venda.find("</xProd>");
  ASSERT_NE(at, std::string::npos);
  venda.insert(at, "\u2603");
  Bstr dados(venda), resposta;
  EXPECT_EQ(ctl_->EnviarDadosVenda(5, dados.get(), resposta.out()), E_UNEXPECTED);
  EXPECT_EQ(resposta.get(), nullptr);
  // The message names the character by its code point, so a host can tell the user what to remove.
  // The empty driver record below shows that the refusal came before the device was called.
  EXPECT_NE(TakeErrorInfo().description.find("U+2603"), std::string::npos);
  EXPECT_TRUE(DriverCalls().empty());
}

// ---- enumerations ------------------------------------------------------------------

TEST_F(Tavix, ValuesOutsideAnEnumerationCallNothing) {
  Configure(ctl_.get());
  Bstr codigo("87654321"), saida("x.pdf"), lote("<CFe/>"), modelo("");
  struct Case {
    const char* what;
    std::function<HRESULT(BSTR*)> call;
    // Whether the call gets as far as the driver. It also decides whether log files are expected
    // and whether the result must stay null.
    bool reaches;
    const char* driver_function = "";
  };
  // Each enumeration is tried just outside its range, and for two of the methods also at its last
  // valid number. TOpcaoCodigoAtivacaoSatKind has 1 and 2, so 0 and 3 must do nothing while 2
  // reaches the driver.
  const Case cases[] = {
      {"AtivarSAT 0", [&](BSTR* r) { return ctl_->AtivarSAT(1, static_cast<TCertificadoAtivacaoSatKind>(0), r); },
       false},
      {"AtivarSAT 4", [&](BSTR* r) { return ctl_->AtivarSAT(1, static_cast<TCertificadoAtivacaoSatKind>(4), r); },
       false},
      {"AtivarSAT 3", [&](BSTR* r) { return ctl_->AtivarSAT(1, caRENOVACAOICPBRASIL, r); }, true, "AtivarSAT"},
      {"TrocarCodigo 0",
       [&](BSTR* r) {
         return ctl_->TrocarCodigoDeAtivacao(2, static_cast<TOpcaoCodigoAtivacaoSatKind>(0), codigo.get(), codigo.get(),
                                             r);
       },
       false},
      {"TrocarCodigo 3",
       [&](BSTR* r) {
         return ctl_->TrocarCodigoDeAtivacao(2, static_cast<TOpcaoCodigoAtivacaoSatKind>(3), codigo.get(), codigo.get(),
                                             r);
       },
       false},
      {"TrocarCodigo 2",
       [&](BSTR* r) { return ctl_->TrocarCodigoDeAtivacao(2, caEmergencia, codigo.get(), codigo.get(), r); }, true,
       "TrocarCodigoDeAtivacao"},
      {"ExportarCFeSAT 3",
       [&](BSTR*) {
         return ctl_->ExportarCFeSAT(lote.get(), modelo.get(), static_cast<TFormatoExportacaoKind>(3), saida.get());
       },
       false},
      {"ExportarCFeSATCancelada 0",
       [&](BSTR*) {
         return ctl_->ExportarCFeSATCancelada(lote.get(), lote.get(), modelo.get(),
                                              static_cast<TFormatoExportacaoKind>(0), saida.get());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The driver's record and the log folder are cleared before each row, so what is found
    // afterwards comes from this call alone. Without this, a row that reaches the driver would
    // make the next ones look as if they did.
    std::remove(record_.c_str());
    std::filesystem::remove_all(dir_.Path() + "Log/");
    Bstr result;
    // A value outside the enumeration is not an error to the host: the result is S_OK with a null
    // text, and only the untouched driver record and log folder show that nothing ran.
    EXPECT_EQ(c.call(result.out()), S_OK);
    const auto calls = DriverCalls();
    EXPECT_EQ(!calls.empty(), c.reaches);
    EXPECT_EQ(!test::FilesIn(dir_.Path() + "Log/").empty(), c.reaches);
    if (c.reaches && !calls.empty()) {
      EXPECT_EQ(calls[0][0], c.driver_function);
    }
    if (!c.reaches) {
      EXPECT_EQ(result.get(), nullptr);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "x.pdf"));
}

// ---- members with rules of their own ----------------------------------------------

TEST_F(Tavix, CertificateListFollowsEachNameWithTheDelimiter) {
  struct Case {
    std::vector<std::string> installed;
    std::optional<std::string> delimiter;  // none: omitted (late-bound)
    std::string list;
  };
  // The delimiter follows each name, the last one included, so two names with ";" give "A;B;" and
  // no names give an empty text. When it is omitted the default is the three characters '|' with
  // their quotes, hence "A'|'B'|'".
  const Case cases[] = {
      {{"A", "B"}, ";", "A;B;"},
      {{"A", "B"}, std::nullopt, "A'|'B'|'"},
      {{}, ";", ""},
      {{"Único"}, std::nullopt, "Único'|'"},
  };
  for (const Case& c : cases) {
    // The installed names are static and shared, so they must be set before the new control lists
    // them for the first time.
    Signer::names = c.installed;
    auto fresh = New();  // the server object is made at the first use
    if (c.delimiter) {
      Bstr d(*c.delimiter), list;
      EXPECT_EQ(fresh->ListarCertificados(d.get(), list.out()), S_OK);
      EXPECT_EQ(list.Utf8(), c.list);
    } else {
      // An empty argument list is how late binding leaves a parameter out. The vtable call has no
      // such form, which is why these rows go through CallByName.
      std::vector<Variant> none;
      Variant list;
      EXPECT_EQ(CallByName(fresh.get(), "listarcertificados", DISPATCH_METHOD, none, list.out()), S_OK);
      EXPECT_EQ(BstrToUtf8(list.get()->bstrVal), c.list);
    }
  }
}

TEST_F(Tavix, BatchConversionAcceptsOnlyTheExactSchemaVersion) {
  Configure(ctl_.get());
  const std::string tx2 = std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2";
  // The comparison is exact: another letter case, an underscore, the empty text and a trailing
  // space are all refused. The message repeats the text as given, so "ve0006 " shows its space
  // there.
  for (const char* versao : {"VE0006", "ve_0006", "", "ve0006 "}) {
    SCOPED_TRACE(versao);
    Bstr arquivo(tx2), v(versao), xml;
    EXPECT_EQ(ctl_->ConverterLoteParaXml(arquivo.get(), v.get(), xml.out()), E_UNEXPECTED);
    EXPECT_EQ(xml.get(), nullptr);
    const ErrorRecord e = TakeErrorInfo();
    EXPECT_EQ(e.description,
              std::string("Versão de Esquema informado: ") + versao + " não é suportada. \rUtilize: ve0006");
  }
  Bstr arquivo(tx2), v("ve0006"), xml;
  ASSERT_EQ(ctl_->ConverterLoteParaXml(arquivo.get(), v.get(), xml.out()), S_OK) << TakeErrorInfo().description;
  EXPECT_NE(xml.Utf8().find("<CFe"), std::string::npos);
}

TEST_F(Tavix, LoadConfigWithoutArgumentUsesTheDefaultFile) {
  // Omitted late-bound: the empty text, which the component turns into
  // "cfesatConfig.ini" beside the executable; there is none beside the test.
  std::vector<Variant> none;
  EXCEPINFO excep{};
  // An omitted argument must be accepted by the binding and reach the component, so the failure
  // has to be the component's own exception and not a complaint about a missing parameter. The
  // file name in its message shows which default was used.
  EXPECT_EQ(CallByName(ctl_.get(), "LoadConfig", DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_NE(BstrToUtf8(excep.bstrDescription).find("cfesatConfig.ini"), std::string::npos)
      << BstrToUtf8(excep.bstrDescription);
  // The three texts in EXCEPINFO belong to the caller once Invoke returns, so each late-bound
  // failure in these tests frees them. Freeing a null text does nothing.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // A file given is read.
  const std::string ini =
      test::WriteFile(dir_.Path() + "c.ini", "[CFESAT]\nNomeDllSat=" + std::string(ZEL_TEST_DRIVER) +
                                                 "\nUF=rs\nCnpjContribuinte=33333333333333\n");
  Bstr arquivo(ini);
  ASSERT_EQ(ctl_->LoadConfig(arquivo.get()), S_OK) << TakeErrorInfo().description;
  // The file says "rs" and the property reads "RS", so loading a file gives the same capitals as
  // writing the property does.
  EXPECT_EQ(ReadText(&IzelTavix::get_UF), "RS");
  EXPECT_EQ(ReadText(&IzelTavix::get_CNPJContribuinte), "33333333333333");
}

// ---- errors ---------------------------------------------------------------------------

TEST_F(Tavix, ComponentFailureThroughBothBindings) {
  Configure(ctl_.get());
  Bstr vazia(""), resposta;
  EXPECT_EQ(ctl_->EnviarDadosVenda(1, vazia.get(), resposta.out()), E_UNEXPECTED);
  // On failure the out text must be null, because a host may free it or read it without looking at
  // the result.
  EXPECT_EQ(resposta.get(), nullptr);
  const ErrorRecord early = TakeErrorInfo();
  ASSERT_TRUE(early.present);
  EXPECT_EQ(early.source, "Tavix.zelTavix");
  EXPECT_EQ(early.guid, IzelTavix::kIid);
  EXPECT_NE(early.description, "");

  std::vector<Variant> args;
  args.push_back(Variant::Long(1));
  args.push_back(Variant::Text(""));
  Variant result;
  EXCEPINFO excep{};
  // Late binding reports the generic DISP_E_EXCEPTION as its own result and carries the member's
  // real code in scode. Both must tell the same story as the vtable call, down to an equal
  // description.
  EXPECT_EQ(CallByName(ctl_.get(), "enviardadosvenda", DISPATCH_METHOD, args, result.out(), &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
  EXPECT_EQ(BstrToUtf8(excep.bstrSource), "Tavix.zelTavix");
  EXPECT_EQ(BstrToUtf8(excep.bstrDescription), early.description);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_TRUE(DriverCalls().empty());
}

// The e-mail members reach the component's own operations: a coupon with a
// bad key fails there, before anything is written or sent.
TEST_F(Tavix, EmailMembersReachTheComponent) {
  Configure(ctl_.get());
  const std::string ad = "<CFe><infCFe Id=\"CFe123\" versao=\"0.06\"><ide/></infCFe></CFe>";
  Bstr xml(ad.c_str());
  EXPECT_EQ(ctl_->EnviarCFeSatDestinatario(xml.get()), E_UNEXPECTED);
  ErrorRecord e = TakeErrorInfo();
  ASSERT_TRUE(e.present);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix; the
  // rest of the message is left free.
  EXPECT_EQ(e.description.rfind("Ocorreu um problema ao enviar o e-mail: ", 0), 0u) << e.description;

  std::vector<Variant> args;
  args.push_back(Variant::Text(ad));
  args.push_back(Variant::Text(ad));
  EXCEPINFO excep{};
  EXPECT_EQ(CallByName(ctl_.get(), "enviarcfesatdestinatariocancelada", DISPATCH_METHOD, args, nullptr, &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(BstrToUtf8(excep.bstrDescription).rfind("Ocorreu um problema ao enviar o e-mail: ", 0), 0u);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_TRUE(DriverCalls().empty());
}

TEST_F(Tavix, ErrorTableThroughBothBindings) {
  // The factory is chosen before New(), because a control gets its component when it is created.
  // The control the fixture already made keeps the one it has.
  set_factory_(&NewThrowingComponent);
  struct Case {
    const char* what;
    std::function<void()> raise;
    // What the vtable call returns, and what late binding puts in scode.
    HRESULT hr;
    bool has_description;
    std::string description;
    // Carried beside the description in the error information and in EXCEPINFO. For a thrown value
    // that is no exception it is -1, which as a DWORD is 0xFFFFFFFF.
    DWORD help_context;
  };
  // The rows cover the ways a failure is turned into a result: a component exception becomes
  // E_UNEXPECTED, an OLE error keeps its own code and help context, an abort becomes
  // E_SILENT_ABORT, and a thrown value that is no exception, such as 42, becomes E_UNEXPECTED with
  // no description. None of them may cross the COM boundary as a C++ exception.
  const Case cases[] = {
      {"component exception", [] { throw zel::Exception("Falha do componente"); }, E_UNEXPECTED, true,
       "Falha do componente", 0},
      {"OLE error code", [] { throw EOleSysError("Acesso negado pelo servidor", E_ACCESSDENIED, 7); }, E_ACCESSDENIED,
       true, "Acesso negado pelo servidor", 7},
      {"abort", [] { throw EAbort("abortado"); }, E_SILENT_ABORT, true, "abortado", 0},
      {"not an exception", [] { throw 42; }, E_UNEXPECTED, false, "", static_cast<DWORD>(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = New();
    // Set after New() and cleared at the end of each turn, so the component throws only while its
    // member is being called and the next control is created undisturbed.
    g_throw = c.raise;
    Bstr d(";"), list;
    EXPECT_EQ(t->ListarCertificados(d.get(), list.out()), c.hr);
    EXPECT_EQ(list.get(), nullptr);
    const ErrorRecord e = TakeErrorInfo();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.source, "Tavix.zelTavix");
    EXPECT_EQ(e.guid, IzelTavix::kIid);
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.help_context, c.help_context);

    std::vector<Variant> args;
    args.push_back(Variant::Text(";"));
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(CallByName(t.get(), "LISTARCERTIFICADOS", DISPATCH_METHOD, args, result.out(), &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, c.hr);
    EXPECT_EQ(BstrToUtf8(excep.bstrSource), "Tavix.zelTavix");
    EXPECT_EQ(BstrToUtf8(excep.bstrDescription), c.description);
    EXPECT_EQ(excep.dwHelpContext, c.help_context);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // Without EXCEPINFO the member's own result comes back.
    std::vector<Variant> again;
    again.push_back(Variant::Text(";"));
    EXPECT_EQ(CallByName(t.get(), "ListarCertificados", DISPATCH_METHOD, again, result.out()), c.hr);
    TakeErrorInfo();
    g_throw = nullptr;
  }
}

// A name or path with a NUL is refused as a whole, through both bindings:
// the library, folder or file named by the part before it is never used.
TEST_F(Tavix, NamesAndPathsWithANulAreRefused) {
  Configure(ctl_.get());
  // The length is given because the text begins with the NUL: built from a plain C string it would
  // be empty. The 10 are the NUL itself, "/../" and "outro".
  const std::string cauda("\0/../outro", 10);
  for (const char* nome :
       {"NomeDllSat", "DiretorioTemplates", "DiretorioLog", "DiretorioEsquemas", "DiretorioLogErro",
        "DiretorioCopiaSeguranca", "NomeCertificado", "LogotipoEmitente", "ModeloImpressao", "EmailServidorSmtp"}) {
    SCOPED_TRACE(nome);
    // The value before the attempt is also the front part of the refused text. If the control cut
    // the text at the NUL it would store this same value and report success, so it is the error,
    // not the value alone, that proves the refusal.
    const std::string antes = LateText(nome);
    std::vector<Variant> valor;
    valor.push_back(Variant::Text(antes + cauda));
    EXPECT_EQ(Late(nome, DISPATCH_PROPERTYPUT, std::move(valor), nullptr), E_INVALIDARG);
    const ErrorRecord e = TakeErrorInfo();
    EXPECT_TRUE(e.present);
    EXPECT_EQ(e.source, "Tavix.zelTavix");
    EXPECT_EQ(e.description, std::string(nome) + " não pode conter o caractere nulo (U+0000).");
    EXPECT_EQ(LateText(nome), antes);
  }
  // The driver named before the NUL is not loaded.
  Bstr dll(std::u16string_view(Utf8ToUtf16(std::string(ZEL_TEST_DRIVER) + cauda)));
  // Clears the driver name first. If the refused write had kept the part before the NUL,
  // LoadDllFunctions below would find the real test driver and succeed.
  EXPECT_EQ(ctl_->put_NomeDllSat(Bstr("").get()), S_OK);
  EXPECT_EQ(ctl_->put_NomeDllSat(dll.get()), E_INVALIDARG);
  EXPECT_TRUE(TakeErrorInfo().present);
  EXPECT_NE(ctl_->LoadDllFunctions(), S_OK);
  TakeErrorInfo();

  // Files named by arguments.
  const std::string ini = dir_.Path() + "config.ini";
  Bstr comNulo(std::u16string_view(Utf8ToUtf16(ini + cauda)));
  EXPECT_EQ(ctl_->SaveConfig(comNulo.get()), E_INVALIDARG);
  EXPECT_TRUE(TakeErrorInfo().present);
  // The part before the NUL is a path that could be written, so the missing file shows that
  // SaveConfig stopped before opening anything.
  EXPECT_FALSE(zel::fs::FileExists(ini));
  EXPECT_EQ(ctl_->LoadConfig(comNulo.get()), E_INVALIDARG);
  EXPECT_TRUE(TakeErrorInfo().present);
  Bstr lote(""), modelo(std::u16string_view(Utf8ToUtf16(std::string(ZEL_SOURCE_DIR) + "Templates/x.fr3" + cauda)));
  EXPECT_EQ(ctl_->VisualizarCFeSAT(lote.get(), modelo.get()), E_INVALIDARG);
  const ErrorRecord e = TakeErrorInfo();
  // For a method the message names the parameter, where for a property it names the property.
  EXPECT_EQ(e.description, "aArquivoModelo não pode conter o caractere nulo (U+0000).");
}

// ---- events ------------------------------------------------------------------------------

TEST_F(Tavix, SaleEventsReachTheSinkInOrderAndNoneForTheBackup) {
  Configure(ctl_.get());
  Bstr venda(Venda()), resposta;
  // Before a sink is connected nothing is heard, and nothing fails.
  ASSERT_EQ(ctl_->EnviarDadosVenda(11, venda.get(), resposta.out()), S_OK);
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  ASSERT_EQ(ctl_->EnviarDadosVenda(12, venda.get(), resposta.out()), S_OK);
  // The answer starts with the session number, then the code, with bars between them, so the
  // prefix ties this answer to session 12 and not to the sale sent before it.
  EXPECT_EQ(resposta.Utf8().rfind("12|06000|", 0), 0u);
  const std::string executando =
      "202:Executando método EnviarDadosVenda da DLL " + std::string(ZEL_TEST_DRIVER) + " com número da sessão 12";
  std::vector<std::string> kinds;
  for (const std::string& call : sink->calls) kinds.push_back(call.substr(0, 3));
  ASSERT_GE(sink->calls.size(), 4u);
  EXPECT_NE(std::find(sink->calls.begin(), sink->calls.end(), executando), sink->calls.end());
  EXPECT_NE(std::find(sink->calls.begin(), sink->calls.end(), "202:Execução do método EnviarDadosVenda concluído"),
            sink->calls.end());
  // One OnLog per log file written: the request, then the answer.
  std::vector<std::string> logs;
  // The sink keeps each call as the DISPID, a colon and the arguments separated by bars. From
  // "201:env-cfe|12|..." the first part cuts out "env-cfe" and the second takes the two characters
  // after the bar, giving "env-cfe|12". The cut of two works because the session number has two
  // digits.
  for (const std::string& call : sink->calls)
    if (call.rfind("201:", 0) == 0)
      logs.push_back(call.substr(4, call.find('|') - 4) + "|" + call.substr(call.find('|') + 1, 2));
  EXPECT_EQ(logs, (std::vector<std::string>{"env-cfe|12", "ret-env-cfe|12"}));
  for (const std::string& call : sink->calls)
    EXPECT_TRUE(call.rfind("201:", 0) == 0 || call.rfind("202:", 0) == 0) << call;
  // Two sales have run by now, each leaving a request and an answer in the log folder, and one
  // file each in the backup folder. The sink heard only the two log files of the second sale, so
  // the backup copy raises no event of its own.
  EXPECT_EQ(test::FilesIn(dir_.Path() + "Log/").size(), 4u);
  EXPECT_EQ(test::FilesIn(dir_.Path() + "Copia/").size(), 2u);
  // The log event names the file written in the log folder and carries the
  // answer as its content.
  int answers = 0;
  for (const std::string& call : sink->calls) {
    if (call.rfind("201:ret-env-cfe|12|", 0) != 0) continue;
    ++answers;
    // What is left is the file name, a bar and the content. It is split at the first bar only,
    // because the answer itself contains bars.
    const std::string rest = call.substr(std::string("201:ret-env-cfe|12|").size());
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "Log/" + rest.substr(0, rest.find('|'))));
    EXPECT_TRUE(rest.substr(rest.find('|') + 1) == resposta.Utf8()) << "the answer as content";
  }
  EXPECT_EQ(answers, 1);
  // After Unadvise a third sale must still work and leave the cleared list empty, which shows that
  // the control has let go of the sink.
  point_->Unadvise(cookie);
  sink->calls.clear();
  ASSERT_EQ(ctl_->EnviarDadosVenda(13, venda.get(), resposta.out()), S_OK);
  EXPECT_TRUE(sink->calls.empty());
}

TEST_F(Tavix, AFailingSinkChangesNothingAndMayCallBack) {
  Configure(ctl_.get());
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  // Each event now returns a failure. The control must neither pass it on to the caller of
  // EnviarDadosVenda nor cut the sale short.
  sink->result = E_FAIL;
  // The sink reads a property of the control from inside the event: the
  // object's lock lets the same thread back in.
  std::string uf_seen;
  sink->on_event = [&](DISPID) {
    Bstr uf;
    if (ctl_->get_UF(uf.out()) == S_OK) uf_seen = uf.Utf8();
  };
  Bstr venda(Venda()), resposta;
  ASSERT_EQ(ctl_->EnviarDadosVenda(21, venda.get(), resposta.out()), S_OK);
  EXPECT_EQ(resposta.Utf8().rfind("21|06000|", 0), 0u);
  EXPECT_EQ(uf_seen, "SP");
  EXPECT_FALSE(sink->calls.empty());
  point_->Unadvise(cookie);
}

// Two threads on one control: the second waits until the first has left.
std::atomic<int> g_inside{0};
// Counts the entries that found another thread already inside; the test wants it to stay 0.
std::atomic<int> g_overlaps{0};
std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
// Written and read under g_gate_mu. It tells the test that the first thread is inside, and it
// makes only the first entry wait.
bool g_first_inside = false;
bool g_release_first = false;
// Turns one progress message of the listing into a gate that holds the first thread inside the
// member. A second thread that got past the object's lock meanwhile would be counted as an
// overlap.
class GatedComponent : public TzelCFeSat {
 protected:
  void DoOnProgressLog(const std::string& aLogMessage) override {
    // The text must be the message the listing raises: the test waits for g_first_inside, which is
    // set only here.
    if (aLogMessage == "Iniciando a listagem dos certificados.") {
      // fetch_add returns the count before the addition. The first thread gets 0; a second one
      // entering while the first is held gets 1 and is counted.
      if (g_inside.fetch_add(1) != 0) ++g_overlaps;
      std::unique_lock<std::mutex> lock(g_gate_mu);
      if (!g_first_inside) {
        g_first_inside = true;
        g_gate_cv.notify_all();
        // Held inside until the other thread has had every chance to enter.
        g_gate_cv.wait_for(lock, std::chrono::milliseconds(300), [] { return g_release_first; });
      }
      g_inside.fetch_sub(1);
    }
    TzelCFeSat::DoOnProgressLog(aLogMessage);
  }
};
TzelCFeSat* NewGatedComponent() { return new GatedComponent; }

TEST_F(Tavix, EveryMemberTakesTheObjectsLock) {
  // Must come before New(), so that this control is built on the gated component and not on the
  // ordinary one.
  set_factory_(&NewGatedComponent);
  auto t = New();
  Signer::names = {"A"};
  auto list = [&] {
    Bstr d(";"), out;
    EXPECT_EQ(t->ListarCertificados(d.get(), out.out()), S_OK);
  };
  std::thread first(list);
  {
    std::unique_lock<std::mutex> lock(g_gate_mu);
    // The second thread starts only once the first is known to be inside the member. Started
    // together, the two might simply run one after the other and prove nothing. The predicate also
    // covers a first thread that got there before this wait began.
    g_gate_cv.wait(lock, [] { return g_first_inside; });
  }
  std::thread second(list);
  second.join();
  first.join();
  EXPECT_EQ(g_overlaps.load(), 0);
}

// ---- one operation at a time ---------------------------------------------------------------

// Every member of IzelTavix as a late-bound call: reads, writes and methods,
// each with arguments of its types (texts name a file in `dir`).
struct MemberCall {
  std::string name;
  // Shared by the read and the write of a property, so flags is needed to tell the two calls
  // apart.
  DISPID id;
  WORD flags;
  // Taken from the dispatch view, so the return value is not among them and each entry stands for
  // an argument to pass.
  std::vector<VARTYPE> params;
  bool read() const { return flags == DISPATCH_PROPERTYGET; }
};
// Builds the list from the control's own type information and not from kRows, so the calls made
// are those the control itself declares.
std::vector<MemberCall> EveryMemberCall(IzelTavix* t) {
  std::vector<MemberCall> calls;
  ComPtr<ITypeInfo> disp;
  EXPECT_EQ(t->GetTypeInfo(0, 0, disp.out()), S_OK);
  for (UINT i = 0; i < 132; ++i) {
    FUNCDESC* d = nullptr;
    EXPECT_EQ(disp->GetFuncDesc(i, &d), S_OK);
    if (!d) break;
    MemberCall c;
    c.id = d->memid;
    c.flags = d->invkind == INVOKE_PROPERTYGET   ? DISPATCH_PROPERTYGET
              : d->invkind == INVOKE_PROPERTYPUT ? DISPATCH_PROPERTYPUT
                                                 : DISPATCH_METHOD;
    for (SHORT p = 0; p < d->cParams; ++p) c.params.push_back(d->lprgelemdescParam[p].tdesc.vt);
    BSTR name = nullptr;
    UINT count = 0;
    disp->GetNames(d->memid, &name, 1, &count);
    // A property appears twice with one name, so its write gets a suffix. TryFromAnotherThread
    // looks for "UF (escrita)" by this exact spelling.
    c.name = BstrToUtf8(name) + (c.flags == DISPATCH_PROPERTYPUT ? " (escrita)" : "");
    SysFreeString(name);
    disp->ReleaseFuncDesc(d);
    calls.push_back(c);
  }
  return calls;
}
// Makes up one argument for each parameter type. Parameters of an enumeration type are neither
// text nor boolean and get 1, which is a valid member in all three enumerations, so such a call is
// not dropped as out of range.
HRESULT CallMember(IzelTavix* t, const MemberCall& c, const std::string& dir, std::string* value) {
  std::vector<Variant> args;
  for (VARTYPE vt : c.params) {
    if (vt == VT_BSTR) {
      args.push_back(Variant::Text(dir + "intruso"));
    } else if (vt == VT_BOOL) {
      args.push_back(Variant::Bool(true));
    } else {
      args.push_back(Variant::Long(1));
    }
  }
  Variant result;
  const HRESULT hr = CallByDispid(t, c.id, c.flags, args, result.out());
  Variant text;
  // The result is turned into text so that values of different types can be compared alike. *value
  // is left as it was when the call or the conversion fails, and callers that do not need it pass
  // null.
  if (value && SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(text.out(), result.get(), 0, VT_BSTR)))
    *value = BstrToUtf8(text.get()->bstrVal);
  return hr;
}

// The members that work on a given document: from inside an event they go in.
bool WorksOnADocument(const std::string& name) {
  static const char* const kNames[] = {"ImprimirCFeSAT",
                                       "VisualizarCFeSAT",
                                       "EditarCFeSAT",
                                       "ExportarCFeSAT",
                                       "ImprimirCFeSATCancelada",
                                       "VisualizarCFeSATCancelada",
                                       "EditarCFeSATCancelada",
                                       "ExportarCFeSATCancelada",
                                       "EnviarCFeSatDestinatario",
                                       "EnviarCFeSATDestinatarioCancelada",
                                       "GerarSignAC",
                                       "ConverterLoteParaXml",
                                       "ListarCertificados"};
  // Whole names are compared, since several of them begin alike: "ImprimirCFeSAT" is also the
  // start of "ImprimirCFeSATCancelada".
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// What comes into the control from inside an event of one of its members: a
// read gives the setting as it was, a member that works on a given document
// goes in (its own failure for these arguments, never the refusal), anything
// else is refused with "operação em andamento" and changes nothing. From a
// thread the sink waits for, a read is answered and anything else is refused
// after a bounded wait. Counts the cases tried.
class Intruder {
 public:
  // Records the value of each property while no member is running. It must be built after the
  // control is configured and before the first event, since later reads are compared with these
  // values.
  Intruder(IzelTavix* t, const std::string& dir) : t_(t), dir_(dir), calls_(EveryMemberCall(t)) {
    for (const MemberCall& c : calls_) {
      if (c.read()) {
        EXPECT_EQ(CallMember(t_, c, dir_, &before_[c.id]), S_OK) << c.name;
      }
    }
  }
  // Every member, on this thread; `where` names the event point.
  void TryAll(const std::string& where) {
    for (const MemberCall& c : calls_) {
      std::string value;
      const HRESULT hr = CallMember(t_, c, dir_, &value);
      // The error is taken after each call, successful or not, so that one member's message is
      // never judged as the next one's.
      const ErrorRecord e = TakeErrorInfo();
      ++cases_;
      if (c.read()) {
        EXPECT_EQ(hr, S_OK) << c.name << " em " << where;
        EXPECT_EQ(value, before_[c.id]) << c.name << " em " << where;
      } else if (c.flags == DISPATCH_METHOD && WorksOnADocument(c.name)) {
        // Only the refusal is excluded. The made-up arguments may fail or succeed in their own
        // way, so neither the result nor any other message is fixed here.
        EXPECT_NE(e.description, kOperacaoEmAndamento) << c.name << " em " << where;
      } else {
        EXPECT_EQ(hr, E_UNEXPECTED) << c.name << " em " << where;
        EXPECT_EQ(e.description, kOperacaoEmAndamento) << c.name << " em " << where;
      }
    }
  }
  // A read, a document member and a change from another thread the sink
  // waits for.
  void TryFromAnotherThread(const std::string& where) {
    // The thread is joined at once, so the sink stays inside its event until the calls return. A
    // call that waited for the member to end would therefore never come back, which is why the
    // control has to limit its wait. The new thread also needs its own COM initialisation.
    std::thread([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      for (const char* name : {"UF", "ConverterLoteParaXml", "put_UF"}) {
        // "put_UF" is only a label of this loop: it stands for the entry that EveryMemberCall
        // named "UF (escrita)". The other two names are matched as they are.
        const auto c = std::find_if(calls_.begin(), calls_.end(), [&](const MemberCall& m) {
          return std::string(name) == "put_UF" ? m.name == "UF (escrita)" : m.name == name;
        });
        ASSERT_NE(c, calls_.end()) << name;
        std::string value;
        const HRESULT hr = CallMember(t_, *c, dir_, &value);
        const std::string error = TakeErrorInfo().description;
        ++cases_;
        if (c->read()) {
          EXPECT_EQ(hr, S_OK) << c->name << " em " << where << " (outro thread)";
          EXPECT_EQ(value, before_[c->id]) << c->name << " em " << where << " (outro thread)";
          continue;
        }
        // From another thread ConverterLoteParaXml is refused just like the write, although the
        // same member goes in from the sink's own thread. The message differs from the direct
        // refusal, because here the wait ran out.
        EXPECT_EQ(hr, E_UNEXPECTED) << c->name << " em " << where << " (outro thread)";
        EXPECT_EQ(error, kOperacaoEmAndamentoEsperaEsgotada) << c->name << " em " << where << " (outro thread)";
      }
      CoUninitialize();
    }).join();
  }
  int cases() const { return cases_; }

 private:
  IzelTavix* t_;
  std::string dir_;
  std::vector<MemberCall> calls_;
  // Filled once by the constructor and keyed by DISPID. Only the reads have an entry, and the
  // comparisons use it for reads alone.
  std::map<DISPID, std::string> before_;
  // Atomic because TryFromAnotherThread raises it on the thread it starts, while TryAll does so on
  // the sink's thread.
  std::atomic<int> cases_{0};
};

// Each method of the control called as a host would (arguments of their
// types, a sale, a batch or a configuration file where the method needs one),
// and what it gave.
struct Outcome {
  HRESULT hr = S_OK;
  std::string text, error;
};
// Runs the control's methods with arguments that let them get far enough to raise events, and sums
// up how each one ended, so that a disturbed run can be compared with a quiet one.
class Methods {
 public:
  Methods(IzelTavix* t, const std::string& dir, const std::string& config, const std::string& tx2,
          const std::string& venda)
      : t_(t), dir_(dir) {
    for (const MemberCall& c : EveryMemberCall(t))
      if (c.flags == DISPATCH_METHOD) list_.push_back(c);
    // Returns a function that builds a fresh argument list at each call, because a method is
    // called more than once. A number of 0 and an empty second text mean that the argument is left
    // out: ConverterLoteParaXml gets two texts and no number, EnviarDadosVenda a session and one
    // text.
    const auto args = [](std::string text, LONG number, std::string second) {
      return [=] {
        std::vector<Variant> a;
        if (number) a.push_back(Variant::Long(number));
        a.push_back(Variant::Text(text));
        if (!second.empty()) a.push_back(Variant::Text(second));
        return a;
      };
    };
    // These methods get real input, since made-up text would end them early and raise few events.
    // Session numbers 31 and 32 keep the two sale calls apart.
    own_["EnviarDadosVenda"] = args(venda, 31, "");
    own_["TesteFImAFim"] = args(venda, 32, "");
    own_["ConverterLoteParaXml"] = args(tx2, 0, "ve0006");
    own_["LoadConfig"] = args(config, 0, "");
    own_["SaveConfig"] = args(config, 0, "");
    own_["ListarCertificados"] = args(";", 0, "");
  }
  const std::vector<MemberCall>& List() const { return list_; }
  Outcome Call(const MemberCall& method) {
    std::vector<Variant> args;
    if (own_.count(method.name)) {
      args = own_.at(method.name)();
    } else {
      // A method without an entry of its own gets a path in the temporary folder for each text and
      // 1 for anything else. It may well fail, and that is accepted as long as it fails in the
      // same way both times.
      for (VARTYPE vt : method.params) args.push_back(vt == VT_BSTR ? Variant::Text(dir_ + "x") : Variant::Long(1));
    }
    Variant result, text;
    Outcome o;
    o.hr = CallByDispid(t_, method.id, DISPATCH_METHOD, args, result.out());
    if (SUCCEEDED(o.hr) && SUCCEEDED(VariantChangeType(text.out(), result.get(), 0, VT_BSTR)))
      o.text = BstrToUtf8(text.get()->bstrVal);
    o.error = TakeErrorInfo().description;
    return o;
  }
  // The same end as alone; a device answer differs from call to call after
  // its session and code.
  static void ExpectSame(const Outcome& o, const Outcome& alone) {
    // Keeps an answer up to its second bar: "31|06000|rest" becomes "31|06000". A text with no bar
    // is kept whole, and so is one with a single bar, because the second search then finds nothing
    // and the cut runs to the end.
    const auto head = [](const std::string& answer) {
      const std::size_t code = answer.find('|');
      return code == std::string::npos ? answer : answer.substr(0, answer.find('|', code + 1));
    };
    EXPECT_EQ(o.hr, alone.hr);
    EXPECT_EQ(head(o.text), head(alone.text));
    // The fields after the code may differ between calls, but their number may not, so an answer
    // cut short is still noticed.
    EXPECT_EQ(std::count(o.text.begin(), o.text.end(), '|'), std::count(alone.text.begin(), alone.text.end(), '|'));
    EXPECT_EQ(o.error, alone.error);
  }

 private:
  IzelTavix* t_;
  std::string dir_;
  std::vector<MemberCall> list_;
  std::map<std::string, std::function<std::vector<Variant>()>> own_;
};

// Every method of the control, as a host calls it while a sink is connected:
// at each event, every member is tried from the sink's thread, and at the
// first event of each method from a thread the sink waits for; the method
// ends as it does alone.
TEST_F(Tavix, MembersEnteringDuringAnEventGetWhatAnEventMayDo) {
  SetDiretorioLogErroPadrao(dir_.Path());
  // Shortens the wait that calls from other threads make before they are refused. At the 5000 ms
  // set back at the end, two refused calls for each method would make the test very slow.
  SetEsperaDuranteEvento(std::chrono::milliseconds(50));
  Configure(ctl_.get());
  const std::string config = dir_.Path() + "c.ini";
  // Saves the settings just configured. LoadConfig is one of the methods run below and reads this
  // same file, so it puts back equal values and the properties the Intruder recorded stay valid.
  ASSERT_EQ(WriteText(&IzelTavix::SaveConfig, config), S_OK);
  Signer::names = {"A", "B"};
  Methods methods(ctl_.get(), dir_.Path(), config, ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2"),
                  Venda());
  // Built after Configure and before the sink is connected, because its constructor reads all the
  // properties as the expected values.
  Intruder intruder(ctl_.get(), dir_.Path());
  DWORD cookie = 0;
  auto sink = Connect(ctl_.get(), &cookie);
  int events = 0;
  for (const MemberCall& method : methods.List()) {
    SCOPED_TRACE(method.name);
    sink->on_event = nullptr;
    // The reference run has the sink connected but no action in it, so the only difference from
    // the second run is what the Intruder does.
    const Outcome alone = methods.Call(method);
    bool first = true, inside = false;
    sink->on_event = [&](DISPID id) {
      // The document members raise events of their own: tried once.
      if (inside) return;
      inside = true;
      ++events;
      const std::string where = method.name + ", evento " + std::to_string(id);
      intruder.TryAll(where);
      // The calls from another thread each wait out their limit before they are refused, so they
      // are tried only at the first event of each method. exchange clears the flag in the same
      // step that reads it.
      if (std::exchange(first, false)) intruder.TryFromAnotherThread(where);
      inside = false;
    };
    Methods::ExpectSame(methods.Call(method), alone);
  }
  // The action holds references to local variables of the loop, so it is removed before the sink
  // is used again or released.
  sink->on_event = nullptr;
  point_->Unadvise(cookie);
  EXPECT_GE(events, 40);
  // TryAll makes 132 calls at each event, so at least 40 events mean at least 40 * 132 = 5280
  // cases. The lower bounds keep the test from passing when no event was raised at all.
  EXPECT_GE(intruder.cases(), 40 * 132);
  SetEsperaDuranteEvento(std::chrono::milliseconds(5000));
  SetDiretorioLogErroPadrao("");
}

// Without a sink, at every progress point of every method another thread's
// conversion waits for the method to end and then gives the whole batch.
std::function<void(const std::string&)> g_progress_hook;
// Calls the hook at each progress message, on the thread that runs the member and before the base
// class handles the message. No sink is needed, so the control's behaviour without one can be
// seen.
class HookedComponent : public TzelCFeSat {
 protected:
  void DoOnProgressLog(const std::string& aLogMessage) override {
    if (g_progress_hook) g_progress_hook(aLogMessage);
    TzelCFeSat::DoOnProgressLog(aLogMessage);
  }
};
TzelCFeSat* NewHookedComponent() { return new HookedComponent; }

TEST_F(Tavix, WithoutASinkAnotherThreadWaitsForTheWholeMember) {
  SetDiretorioLogErroPadrao(dir_.Path());
  set_factory_(&NewHookedComponent);
  auto t = New();
  Configure(t.get());
  const std::string config = dir_.Path() + "c.ini";
  {
    Bstr c(config);
    ASSERT_EQ(t->SaveConfig(c.get()), S_OK);
  }
  Signer::names = {"A", "B"};
  const std::string tx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  Methods methods(t.get(), dir_.Path(), config, tx2, Venda());
  Bstr lote(tx2), versao("ve0006"), batch;
  // The reference result, made while nothing else runs. The check that it is not empty keeps an
  // empty text from matching other empty texts later.
  ASSERT_EQ(t->ConverterLoteParaXml(lote.get(), versao.get(), batch.out()), S_OK);
  ASSERT_NE(batch.Utf8(), "");
  const std::thread::id outer = std::this_thread::get_id();
  std::atomic<int> others_inside{0}, overlaps{0}, whole{0};
  std::vector<std::thread> waiting;
  std::size_t points = 0;
  g_progress_hook = [&](const std::string&) {
    // A progress message from another thread means that its conversion has got inside. It is only
    // counted: starting more threads from here would never end, and the list of threads is touched
    // by the outer thread alone.
    if (std::this_thread::get_id() != outer) {
      ++others_inside;
      return;
    }
    // This point is reached while the outer thread is still in its member, so a count above 0
    // shows that another thread got in before the member was done.
    if (others_inside > 0) ++overlaps;
    waiting.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      Bstr l(tx2), v("ve0006"), out;
      if (t->ConverterLoteParaXml(l.get(), v.get(), out.out()) == S_OK && out.Utf8() == batch.Utf8()) ++whole;
      CoUninitialize();
    });
  };
  for (const MemberCall& method : methods.List()) {
    SCOPED_TRACE(method.name);
    // The hook is taken out for the reference run, which must start no threads, and put back for
    // the second one.
    const auto hook = std::exchange(g_progress_hook, nullptr);
    const Outcome alone = methods.Call(method);
    g_progress_hook = hook;
    Methods::ExpectSame(methods.Call(method), alone);
    // The threads finish only after the member has let go of the object, so they are joined first.
    // Their counts are complete, and safe to reset, only from here on.
    for (std::thread& w : waiting) w.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(whole.load(), static_cast<int>(waiting.size()));
    points += waiting.size();
    waiting.clear();
    // The conversions of this round raised the count after the member had ended. Left standing, it
    // would be taken for an overlap at the first progress point of the next method.
    others_inside = 0;
    whole = 0;
  }
  g_progress_hook = nullptr;
  // Makes sure the methods did raise progress messages, since with no threads started the checks
  // in the loop would hold without testing anything.
  EXPECT_GE(points, 40u);
  SetDiretorioLogErroPadrao("");
}

// Two threads converting on one control with no sink, 300 times each: every
// result is the whole batch (in a child: the fault it guards against
// corrupts the heap).
TEST_F(Tavix, TwoThreadsConvertingWithoutASinkEachGetTheWholeBatch) {
  Configure(ctl_.get());
  const std::string tx2 = ReadAll(std::string(ZEL_SOURCE_DIR) + "samples/lote_exemplo.tx2");
  Bstr lote(tx2), versao("ve0006"), alone;
  ASSERT_EQ(ctl_->ConverterLoteParaXml(lote.get(), versao.get(), alone.out()), S_OK);
  ASSERT_NE(alone.Utf8(), "");
  const auto race = [&] {
    std::atomic<int> whole{0};
    const auto convert = [&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 300; ++i) {
        Bstr l(tx2), v("ve0006"), out;
        // The result is compared with the whole batch made alone beforehand, so a text that is
        // mixed or cut short does not count even if the call returned S_OK.
        if (ctl_->ConverterLoteParaXml(l.get(), v.get(), out.out()) == S_OK && out.Utf8() == alone.Utf8()) ++whole;
      }
      CoUninitialize();
    };
    std::thread a(convert), b(convert);
    a.join();
    b.join();
    // The child reports through its exit code: 0 only when all 2 * 300 = 600 conversions gave the
    // whole batch. _Exit leaves at once, without running the destructors of the fixture or the
    // library in the child.
    std::_Exit(whole == 600 ? 0 : 1);
  };
  EXPECT_EXIT(race(), ::testing::ExitedWithCode(0), "");
}

// ---- life, creation and registration ------------------------------------------------------

// The component reports whether its driver library was still loaded as it
// went (its own destructor then releases it).
std::vector<bool> g_destroyed_with_driver;
class WatchedComponent : public TzelCFeSat {
 public:
  // A derived destructor runs before that of its base, so the driver can still be asked about
  // here, before TzelCFeSat lets it go.
  ~WatchedComponent() override { g_destroyed_with_driver.push_back(DllCarregada()); }
};
TzelCFeSat* NewWatchedComponent() { return new WatchedComponent; }

TEST_F(Tavix, DestroyingTheControlFreesItsComponentAndDriver) {
  set_factory_(&NewWatchedComponent);
  g_destroyed_with_driver.clear();
  auto t = New();
  Configure(t.get());
  ASSERT_EQ(t->LoadDllFunctions(), S_OK);
  EXPECT_TRUE(g_destroyed_with_driver.empty());
  // Drops the last reference, which must destroy the control and its component at once. The list
  // was empty just before, so its single entry also shows that the component was destroyed exactly
  // once.
  t.Reset();
  EXPECT_EQ(g_destroyed_with_driver, std::vector<bool>{true});
}

std::vector<std::string> g_reported;
// A plain function, because the library takes a function pointer that cannot carry captured
// variables; hence the global list as well. The message is copied into it and so does not depend
// on the caller's text.
void Reporter(const char* message) { g_reported.push_back(message); }

TEST_F(Tavix, CreationFailureGoesToTheReporterAndTheErrorInformation) {
  set_factory_(&FailToCreate);
  g_reported.clear();
  set_reporter_(&Reporter);
  // The argument is the result the creation is expected to give. No control comes back, so the
  // failure can be learnt only through the reporter and the error information.
  EXPECT_FALSE(New(E_UNEXPECTED));
  EXPECT_EQ(g_reported, std::vector<std::string>{"Sem memória para o componente."});
  const ErrorRecord e = TakeErrorInfo();
  EXPECT_EQ(e.description, "Sem memória para o componente.");
  EXPECT_EQ(e.source, "Tavix.zelTavix");
  // Standard error by default.
  set_reporter_(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(New(E_UNEXPECTED));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DAX Error: Sem memória para o componente.\n");
  TakeErrorInfo();
  // Null also restores the ordinary component, and the creation that follows shows that the
  // failures left nothing behind in the library.
  set_factory_(nullptr);
  EXPECT_TRUE(New());
}

TEST_F(Tavix, RegistrationTable) {
  using registry::Hive;
  auto value = [](Hive h, const std::string& key, const std::string& name = "") {
    return registry::Read(h).GetValue("Software\\Classes\\" + key, name).value_or("<none>");
  };
  const std::string clsid = "CLSID\\" + GuidToString(CLSID_zelTavix);
  const std::string libid = GuidToString(LIBID_Tavix);
  struct Row {
    std::string key, name, value;
  };
  const std::vector<Row> rows = {
      {clsid, "", "zelTavix Control"},
      {clsid + "\\InprocServer32", "", ZEL_TAVIX},
      {clsid + "\\InprocServer32", "ThreadingModel", "Both"},
      {"Tavix.zelTavix", "", "zelTavix Control"},
      {"Tavix.zelTavix\\Clsid", "", GuidToString(CLSID_zelTavix)},
      {clsid + "\\ProgID", "", "Tavix.zelTavix"},
      {clsid + "\\Version", "", "1.0"},
      {clsid + "\\TypeLib", "", libid},
      {clsid + "\\MiscStatus", "", "0"},
      {clsid + "\\MiscStatus\\1", "", "206225"},
      {clsid + "\\ToolboxBitmap32", "", std::string(ZEL_TAVIX) + ",0"},
      {clsid + "\\Verb\\0", "", "Properties,0,2"},
      {"TypeLib\\" + libid + "\\1.0\\FLAGS", "", "2"},
      {"TypeLib\\" + libid + "\\1.0\\409\\win64", "", ZEL_TAVIX},
      {"Interface\\" + GuidToString(IzelTavix::kIid), "", "IzelTavix"},
      {"Interface\\" + GuidToString(IID_IzelTavixEvents), "", "IzelTavixEvents"},
  };
  // The fixture registered for the machine.
  for (const Row& r : rows) EXPECT_EQ(value(Hive::kMachine, r.key, r.name), r.value) << r.key;
  EXPECT_TRUE(registry::Read(Hive::kMachine).KeyExists("Software\\Classes\\" + clsid + "\\Control"));
  EXPECT_TRUE(registry::Read(Hive::kUser).Empty());
  ctl_.Reset();
  ASSERT_EQ(RunRegsvr("/u"), 0);
  EXPECT_TRUE(registry::Read(Hive::kMachine).Empty());

  // DllInstall: "user" in any case registers for the current user.
  auto install = reinterpret_cast<DllInstallFn>(dlsym(lib_, "DllInstall"));
  ASSERT_NE(install, nullptr);
  // TRUE registers and FALSE removes. The same rows are then expected under the user's hive, while
  // the machine's hive must stay empty, so nothing is written in both places.
  EXPECT_EQ(install(TRUE, u"USER"), S_OK);
  for (const Row& r : rows) EXPECT_EQ(value(Hive::kUser, r.key, r.name), r.value) << r.key;
  EXPECT_TRUE(registry::Read(Hive::kMachine).Empty());
  EXPECT_EQ(install(FALSE, u"user"), S_OK);
  EXPECT_TRUE(registry::Read(Hive::kUser).Empty());
  // An empty command line means the machine, and so does the null one further down. Only "user"
  // selects the other hive.
  EXPECT_EQ(install(TRUE, u""), S_OK);
  EXPECT_EQ(value(Hive::kMachine, clsid + "\\ProgID"), "Tavix.zelTavix");
  EXPECT_TRUE(registry::Read(Hive::kUser).Empty());
  EXPECT_EQ(install(FALSE, nullptr), S_OK);
  EXPECT_TRUE(registry::Read(Hive::kMachine).Empty());
  ASSERT_EQ(RunRegsvr(""), 0);  // for TearDown's unloading
}

TEST_F(Tavix, VersionInformationMarksASelfRegisteringServer) {
  const auto* info = static_cast<const VersionInfo*>(dlsym(lib_, "TavixVersionInfo"));
  ASSERT_NE(info, nullptr);
  // The same version as the text "1.7.4.42192" further down, one part to a WORD. 42192 is above
  // 32767, so the parts must be kept unsigned.
  const WORD expected[4] = {1, 7, 4, 42192};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info->file_version[i], expected[i]);
    EXPECT_EQ(info->product_version[i], expected[i]);
  }
  std::map<std::string, std::string> entries;
  for (int i = 0; i < info->entry_count; ++i) entries[info->entries[i].name] = info->entries[i].value;
  EXPECT_EQ(entries.count("OleSelfRegister"), 1u);
  EXPECT_EQ(entries["FileVersion"], "1.7.4.42192");
  EXPECT_EQ(entries["ProductVersion"], "1.7.4.42192");
}

// A property bag as a container keeps it (names to texts).
class Bag final : public test::MemoryBag<IPropertyBag> {
 public:
  // Clears the out pointer before it can refuse, as COM requires, so a caller never sees an old
  // value after E_NOINTERFACE.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IPropertyBag)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
};

// Property bags are plain files: the activation code and the four passwords
// never go into one, and are never taken from one.
TEST_F(Tavix, PropertyBagLeavesEverySecretOut) {
  const std::vector<std::pair<HRESULT (IzelTavix::*)(BSTR), std::string>> secrets = {
      {&IzelTavix::put_CodigoAtivacao, "CodigoAtivacao"},
      {&IzelTavix::put_Codigo, "Codigo"},
      {&IzelTavix::put_Senha, "Senha"},
      {&IzelTavix::put_Proxy_senha, "Proxy_senha"},
      {&IzelTavix::put_EmailSenha, "EmailSenha"},
  };
  for (const auto& [put, name] : secrets) ASSERT_EQ(WriteText(put, "segredo-" + name), S_OK) << name;
  ASSERT_EQ(WriteText(&IzelTavix::put_SSID, "rede-loja"), S_OK);
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_EQ(ctl_.As(IID_IPersistPropertyBag, &persist), S_OK);
  Bag bag;
  ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
  for (const auto& [put, name] : secrets) EXPECT_EQ(bag.values.count(name), 0u) << name;
  // Looks through the values as well as the names, so a secret stored under some other name would
  // also be found. The values were written as "segredo-" plus the name for this search.
  for (const auto& [key, value] : bag.values) EXPECT_EQ(value.find("segredo"), std::string::npos) << key;
  EXPECT_EQ(bag.values["SSID"], "rede-loja");
  // 50 properties less the 5 secrets leaves 45. A new property changes this count, which forces a
  // decision on whether it may be saved.
  EXPECT_EQ(bag.values.size(), 50u - secrets.size());  // every other property

  ComPtr<IzelTavix> fresh = New();
  ComPtr<IPersistPropertyBag> fp;
  ASSERT_EQ(fresh.As(IID_IPersistPropertyBag, &fp), S_OK);
  // The names the control leaves out are added by hand, as an edited file might hold them. The new
  // control must read all five as empty, while SSID from the same bag is taken.
  for (const auto& [put, name] : secrets) bag.values[name] = "injetado";
  ASSERT_EQ(fp->InitNew(), S_OK);
  ASSERT_EQ(fp->Load(&bag, nullptr), S_OK);
  for (HRESULT (IzelTavix::*get)(BSTR*) :
       {&IzelTavix::get_CodigoAtivacao, &IzelTavix::get_Codigo, &IzelTavix::get_Senha, &IzelTavix::get_Proxy_senha,
        &IzelTavix::get_EmailSenha}) {
    Bstr b;
    EXPECT_EQ((fresh.get()->*get)(b.out()), S_OK);
    EXPECT_EQ(b.Utf8(), "");
  }
  Bstr ssid;
  EXPECT_EQ(fresh->get_SSID(ssid.out()), S_OK);
  EXPECT_EQ(ssid.Utf8(), "rede-loja");
  TakeErrorInfo();
}

// The shipped library exports its entry points and nothing else: the seams
// the tests use live only in their own build of the same object files.
// A bag whose writes fail without saying why.
class FullBag final : public test::MemoryBag<IPropertyBag> {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IPropertyBag)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Sets no error information along with its E_FAIL. Save must therefore set or clear it itself,
  // or an older message would be left for the host to read.
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }
};

// Every member that fails, of every interface the control says carries
// error information, sets that information or clears it: an error planted
// before the call is never read back after it. Asking whether an interface
// carries error information leaves it alone.
TEST_F(Tavix, EveryFailingMemberSetsOrClearsTheErrorInformation) {
  ComPtr<IDispatch> disp;
  ComPtr<ISupportErrorInfo> sup;
  ComPtr<IProvideClassInfo> pci;
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IOleObject> ole;
  ComPtr<IOleControl> octl;
  ComPtr<IPersistPropertyBag> ppb;
  ComPtr<IPersist> persist;
  ASSERT_EQ(ctl_.As(IID_IDispatch, &disp), S_OK);
  ASSERT_EQ(ctl_.As(IID_ISupportErrorInfo, &sup), S_OK);
  ASSERT_EQ(ctl_.As(IID_IProvideClassInfo, &pci), S_OK);
  ASSERT_EQ(ctl_.As(IID_IConnectionPointContainer, &cpc), S_OK);
  ASSERT_EQ(ctl_.As(IID_IOleObject, &ole), S_OK);
  ASSERT_EQ(ctl_.As(IID_IOleControl, &octl), S_OK);
  ASSERT_EQ(ctl_.As(IID_IPersistPropertyBag, &ppb), S_OK);
  ASSERT_EQ(ctl_.As(IID_IPersist, &persist), S_OK);
  IzelTavix* t = ctl_.get();
  FullBag full;
  std::u16string unknown = u"Nada";
  // A name the control does not have, kept in a variable because GetIDsOfNames takes pointers to
  // writable text.
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  VARIANT two[2];
  VariantInit(&two[0]);
  VariantInit(&two[1]);
  // The third number counts the arguments. The second set carries two for the read of a property
  // that takes none, which makes the "argumentos demais" call fail.
  DISPPARAMS none{nullptr, nullptr, 0, 0}, pair{two, nullptr, 2, 0};
  Variant result;
  ITypeInfo* info = nullptr;
  Bstr text, venda("");
  SIZEL size{};
  DWORD cookie = 0;
  // Each entry gives a name for the messages, the interface the member belongs to and a call that
  // must fail. The calls return failures for many reasons: null out pointers, unknown names and
  // ids, a wrong riid, and operations the control refuses. A member added to one of these
  // interfaces needs its failing call listed here.
  test::ExpectNoStaleErrorInfo(
      sup.get(),
      {
          {"QueryInterface desconhecida", IID_IUnknown,
           [&] { return t->QueryInterface(IID_IzelTavixEvents, reinterpret_cast<void**>(&info)); }},
          {"QueryInterface(NULL)", IID_IUnknown, [&] { return t->QueryInterface(IzelTavix::kIid, nullptr); }},
          {"get_UF(NULL)", IzelTavix::kIid, [&] { return t->get_UF(nullptr); }},
          {"get_QtdeCopias(NULL)", IzelTavix::kIid, [&] { return t->get_QtdeCopias(nullptr); }},
          {"EnviarDadosVenda vazia", IzelTavix::kIid, [&] { return t->EnviarDadosVenda(1, venda.get(), text.out()); }},
          {"GetTypeInfoCount(NULL)", IID_IDispatch, [&] { return disp->GetTypeInfoCount(nullptr); }},
          {"GetTypeInfo(1)", IID_IDispatch, [&] { return disp->GetTypeInfo(1, 0, &info); }},
          {"GetTypeInfo(NULL)", IID_IDispatch, [&] { return disp->GetTypeInfo(0, 0, nullptr); }},
          {"GetIDsOfNames desconhecido", IID_IDispatch,
           [&] { return disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id); }},
          {"GetIDsOfNames(riid)", IID_IDispatch, [&] { return disp->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id); }},
          {"Invoke DISPID desconhecido", IID_IDispatch,
           [&] { return disp->Invoke(9999, IID_NULL, 0, DISPATCH_METHOD, &none, result.out(), nullptr, nullptr); }},
          {"Invoke argumentos demais", IID_IDispatch,
           [&] { return disp->Invoke(202, IID_NULL, 0, DISPATCH_PROPERTYGET, &pair, result.out(), nullptr, nullptr); }},
          {"Invoke(riid)", IID_IDispatch,
           [&] {
             return disp->Invoke(202, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, result.out(), nullptr, nullptr);
           }},
          {"GetClassInfo(NULL)", IID_IProvideClassInfo, [&] { return pci->GetClassInfo(nullptr); }},
          {"EnumConnectionPoints(NULL)", IID_IConnectionPointContainer,
           [&] { return cpc->EnumConnectionPoints(nullptr); }},
          {"FindConnectionPoint desconhecido", IID_IConnectionPointContainer,
           [&] { return cpc->FindConnectionPoint(IID_IDispatch, point_.out()); }},
          {"FindConnectionPoint(NULL)", IID_IConnectionPointContainer,
           [&] { return cpc->FindConnectionPoint(IID_IzelTavixEvents, nullptr); }},
          {"GetClientSite(NULL)", IID_IOleObject, [&] { return ole->GetClientSite(nullptr); }},
          {"SetMoniker", IID_IOleObject, [&] { return ole->SetMoniker(0, nullptr); }},
          {"GetMoniker", IID_IOleObject, [&] { return ole->GetMoniker(0, 0, nullptr); }},
          {"InitFromData", IID_IOleObject, [&] { return ole->InitFromData(nullptr, 0, 0); }},
          {"GetClipboardData", IID_IOleObject, [&] { return ole->GetClipboardData(0, nullptr); }},
          {"DoVerb", IID_IOleObject, [&] { return ole->DoVerb(0, nullptr, nullptr, 0, nullptr, nullptr); }},
          {"EnumVerbs", IID_IOleObject, [&] { return ole->EnumVerbs(nullptr); }},
          {"GetUserClassID(NULL)", IID_IOleObject, [&] { return ole->GetUserClassID(nullptr); }},
          {"GetUserType", IID_IOleObject, [&] { return ole->GetUserType(0, nullptr); }},
          {"SetExtent", IID_IOleObject, [&] { return ole->SetExtent(DVASPECT_CONTENT, &size); }},
          {"GetExtent", IID_IOleObject, [&] { return ole->GetExtent(DVASPECT_CONTENT, &size); }},
          {"Advise", IID_IOleObject, [&] { return ole->Advise(nullptr, &cookie); }},
          {"Unadvise", IID_IOleObject, [&] { return ole->Unadvise(1); }},
          {"EnumAdvise", IID_IOleObject, [&] { return ole->EnumAdvise(nullptr); }},
          {"GetMiscStatus(NULL)", IID_IOleObject, [&] { return ole->GetMiscStatus(DVASPECT_CONTENT, nullptr); }},
          {"SetColorScheme", IID_IOleObject, [&] { return ole->SetColorScheme(nullptr); }},
          {"GetControlInfo(NULL)", IID_IOleControl, [&] { return octl->GetControlInfo(nullptr); }},
          {"OnMnemonic", IID_IOleControl, [&] { return octl->OnMnemonic(nullptr); }},
          {"IPersist::GetClassID(NULL)", IID_IPersist, [&] { return persist->GetClassID(nullptr); }},
          {"GetClassID(NULL)", IID_IPersistPropertyBag, [&] { return ppb->GetClassID(nullptr); }},
          {"Load(NULL)", IID_IPersistPropertyBag, [&] { return ppb->Load(nullptr, nullptr); }},
          {"Save(NULL)", IID_IPersistPropertyBag, [&] { return ppb->Save(nullptr, 0, 0); }},
          {"Save num saco cheio", IID_IPersistPropertyBag, [&] { return ppb->Save(&full, 0, 0); }},
      });
  // The question itself is asked between a failure and the reading.
  ReportError(E_FAIL, IID_NULL, "plantado", "erro anterior");
  // The events interface is answered with S_FALSE, since the control calls it and does not
  // implement it. Neither answer may touch the planted error, because a host asks this between the
  // failure and fetching the message; a question that cleared it would lose the text.
  EXPECT_EQ(sup->InterfaceSupportsErrorInfo(IzelTavix::kIid), S_OK);
  EXPECT_EQ(sup->InterfaceSupportsErrorInfo(IID_IzelTavixEvents), S_FALSE);
  EXPECT_EQ(TakeErrorInfo().description, "erro anterior");
}

TEST(TavixShipped, ExportsOnlyItsEntryPoints) {
  // The comparison is between whole sets, so an added export fails the test as surely as a missing
  // one. A new entry point has to be added here on purpose.
  const std::set<std::string> expected{"DllCanUnloadNow",   "DllGetClassObject",   "DllInstall",
                                       "DllRegisterServer", "DllUnregisterServer", "TavixSetCreationReporter",
                                       "TavixVersionInfo"};
  EXPECT_EQ(test::ExportedNames(ZEL_TAVIX_SHIPPED), expected);
  // The same reading applied to the test build must find the seam. That shows the list of names is
  // really read, and that the seam's absence from the shipped library means something.
  EXPECT_EQ(test::ExportedNames(ZEL_TAVIX).count("TEST_TavixSetComponentFactory"), 1u);
}

TEST_F(Tavix, CanUnloadOnlyWithoutLiveControls) {
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(lib_, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  // S_FALSE means that the library must stay loaded. The fixture's control is still alive here,
  // and once it is released the answer has to change to S_OK.
  EXPECT_EQ(can_unload(), S_FALSE);
  ctl_.Reset();
  EXPECT_EQ(can_unload(), S_OK);
  auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib_, "DllGetClassObject"));
  // Starts as a value that is not null, so the null checked after the refused call must have been
  // written by the library.
  void* factory = reinterpret_cast<void*>(1);
  // An interface id is passed where a class id belongs: it is a GUID the library knows, yet not a
  // class it can create. The second call has the right class but asks its class object for an
  // interface it lacks, which is a different error.
  EXPECT_EQ(get(IzelTavix::kIid, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(get(CLSID_zelTavix, IID_IPropertyBag, &factory), E_NOINTERFACE);
}

// ---- a host of its own ------------------------------------------------------------------------

TEST_F(Tavix, HostProcessRunsASaleByProgIdAndHearsTheEventsInOrder) {
  const std::string ini = test::WriteFile(
      dir_.Path() + "host.ini", "[CFESAT]\nNomeDllSat=" + std::string(ZEL_TEST_DRIVER) +
                                    "\nCnpjContribuinte=11111111111111\n"
                                    "CnpjSoftwareHouse=22222222222222\nUF=SP\nCodigoAtivacao=12345678\nDiretorioLog=" +
                                    dir_.Path() + "HostLog/\nDiretorioLogErro=" + dir_.Path() +
                                    "HostErro/\nDiretorioCopiaSeguranca=" + dir_.Path() + "HostCopia/\n");
  const std::string venda = std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml";
  // The host gets the configuration file, the sale and the session number, and prints each event
  // and the result as a line of its own. Its output is all this test sees of the control.
  const std::string cmd = std::string(ZEL_TAVIX_HOST) + " " + ini + " " + venda + " 4321";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  // The log events carry whole documents on one line, so the buffer is large. A longer line would
  // come back in pieces, and its later pieces would be taken for lines of their own.
  char buf[65536];
  while (std::fgets(buf, sizeof buf, pipe)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  const int rc = pclose(pipe);
  // The exit status has a meaning only if the process ended by itself, so that is tested first.
  // The last line printed is added to the message, as the likeliest to explain the failure.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << (lines.empty() ? "" : lines.back());
  // Only the lines' kinds and their order are fixed; the messages come from
  // the component.
  std::vector<std::string> order;
  for (const std::string& l : lines) {
    if (l.rfind("Falha|", 0) == 0) ADD_FAILURE() << l;
    // The search starts at 6, just after "OnLog|", so it finds the second bar and keeps
    // "OnLog|env-cfe" without the session, file and content. The result line is cut at 20
    // characters, which is exactly the length of "Resultado|4321|06000". Other lines are kept only
    // if they mention EnviarDadosVenda, which leaves out the progress of loading the
    // configuration.
    if (l.rfind("OnLog|", 0) == 0) order.push_back(l.substr(0, l.find('|', 6)));
    else if (l.rfind("Resultado|", 0) == 0) order.push_back(l.substr(0, 20));
    else if (l.find("EnviarDadosVenda") != std::string::npos) order.push_back(l);
  }
  const std::vector<std::string> expected = {
      "OnProgressLog|Executando método EnviarDadosVenda da DLL " + std::string(ZEL_TEST_DRIVER) +
          " com número da sessão 4321",
      "OnLog|env-cfe",
      "OnProgressLog|Execução do método EnviarDadosVenda concluído",
      "OnLog|ret-env-cfe",
      "Resultado|4321|06000",
  };
  EXPECT_EQ(order, expected);
  EXPECT_EQ(lines.front().rfind("OnProgressLog|", 0), 0u) << "LoadConfig reports its progress first";
  EXPECT_EQ(test::FilesIn(dir_.Path() + "HostCopia/").size(), 1u);
}

}  // namespace
}  // namespace zel::control
