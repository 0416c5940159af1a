/* A point-of-sale program written in C, using only the public ABI headers:
 * it registers the shipped Tavix library in a temporary registry, creates
 * "Tavix.zelTavix" by ProgID, connects an event sink written in C, runs a
 * sale against the test driver, reads a failure through the error
 * information and lists the type library's enumerations through ITypeLib.
 * Any disagreement prints "FALHA: ..." and ends with status 1.
 *
 *   tavix_c_client <Tavix library> <test driver> <sale.xml> <templates folder>
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_client.h"

/* ---- the event sink: IDispatch answering IzelTavixEvents ------------------- */

typedef struct Sink {
  IDispatch iface; /* first: the interface pointer is the object's */
  ULONG refs;
  int progress;
  int logs;
  char first_log[64];
} Sink;

static HRESULT Sink_QueryInterface(IDispatch* This, REFIID riid, void** ppv) {
  *ppv = NULL;
  if (same_guid(riid, &IID_IUnknown) || same_guid(riid, &IID_IDispatch) || same_guid(riid, &IID_IzelTavixEvents)) {
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
  }
  return E_NOINTERFACE;
}
static ULONG Sink_AddRef(IDispatch* This) { return ++((Sink*)This)->refs; }
static ULONG Sink_Release(IDispatch* This) { return --((Sink*)This)->refs; } /* lives in main */
static HRESULT Sink_GetTypeInfoCount(IDispatch* This, UINT* n) {
  (void)This;
  *n = 0;
  return S_OK;
}
static HRESULT Sink_GetTypeInfo(IDispatch* This, UINT i, LCID l, ITypeInfo** t) {
  (void)This, (void)i, (void)l;
  *t = NULL;
  return E_NOTIMPL;
}
static HRESULT Sink_GetIDsOfNames(IDispatch* This, REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) {
  (void)This, (void)r, (void)n, (void)c, (void)l, (void)d;
  return E_NOTIMPL;
}
static HRESULT Sink_Invoke(IDispatch* This, DISPID id, REFIID r, LCID l, WORD flags, DISPPARAMS* p, VARIANT* res,
                           EXCEPINFO* e, UINT* a) {
  Sink* s = (Sink*)This;
  (void)r, (void)l, (void)res, (void)e, (void)a;
  check(flags == DISPATCH_METHOD, "um evento chega como chamada de método");
  if (id == kOnProgressLog && p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR) {
    ++s->progress;
  } else if (id == kOnLog && p->cArgs == 4 && p->rgvarg[3].vt == VT_BSTR) {
    if (s->logs++ == 0) text(p->rgvarg[3].bstrVal, s->first_log, sizeof s->first_log); /* aNome, first */
  } else {
    check(0, "evento desconhecido");
  }
  return S_OK;
}
static const IDispatchVtbl sink_vtbl = {Sink_QueryInterface, Sink_AddRef,        Sink_Release, Sink_GetTypeInfoCount,
                                        Sink_GetTypeInfo,    Sink_GetIDsOfNames, Sink_Invoke};

/* ---- the program ------------------------------------------------------------ */

/* Every enumeration of the type library, by name and value, through ITypeLib. */
static void list_enumerations(ITypeLib* lib, char* out, size_t size) {
  UINT count = lib->lpVtbl->GetTypeInfoCount(lib);
  UINT i;
  out[0] = 0;
  for (i = 0; i < count; ++i) {
    TYPEKIND kind;
    ITypeInfo* info = NULL;
    TYPEATTR* attr = NULL;
    BSTR name = NULL;
    WORD v;
    char buf[128];
    if (FAILED(lib->lpVtbl->GetTypeInfoType(lib, i, &kind)) || kind != TKIND_ENUM) continue;
    if (FAILED(lib->lpVtbl->GetTypeInfo(lib, i, &info))) continue;
    lib->lpVtbl->GetDocumentation(lib, (INT)i, &name, NULL, NULL, NULL);
    strncat(out, text(name, buf, sizeof buf), size - strlen(out) - 1);
    strncat(out, ":", size - strlen(out) - 1);
    SysFreeString(name);
    info->lpVtbl->GetTypeAttr(info, &attr);
    for (v = 0; v < attr->cVars; ++v) {
      VARDESC* var = NULL;
      BSTR member = NULL;
      UINT got = 0;
      char entry[160];
      info->lpVtbl->GetVarDesc(info, v, &var);
      info->lpVtbl->GetNames(info, var->memid, &member, 1, &got);
      snprintf(entry, sizeof entry, "%s=%d%s", text(member, buf, sizeof buf), (int)var->lpvarValue->lVal,
               v + 1 < attr->cVars ? "," : ";");
      strncat(out, entry, size - strlen(out) - 1);
      SysFreeString(member);
      info->lpVtbl->ReleaseVarDesc(info, var);
    }
    info->lpVtbl->ReleaseTypeAttr(info, attr);
    info->lpVtbl->Release(info);
  }
}

int main(int argc, char** argv) {
  char dir[256];
  char path[512];
  char buf[512];
  void* lib;
  DllRegisterServerFn reg;
  DllUnregisterServerFn unreg;
  CLSID clsid;
  IzelTavix* t = NULL;
  IConnectionPointContainer* cpc = NULL;
  IConnectionPoint* point = NULL;
  Sink sink;
  DWORD cookie = 0;
  BSTR venda;
  BSTR resposta = NULL;
  IErrorInfo* info = NULL;
  ITypeInfo* type_info = NULL;
  ITypeLib* type_lib = NULL;
  UINT index = 99;
  char* xml;
  HRESULT hr;
  static const OLECHAR prog_id[] = {'T', 'a', 'v', 'i', 'x', '.', 'z', 'e', 'l', 'T', 'a', 'v', 'i', 'x', 0};

  if (argc != 5) {
    fprintf(stderr, "uso: tavix_c_client <Tavix> <driver> <venda.xml> <Templates/>\n");
    return 2;
  }
  /* In the test's own HOME, which goes when the process ends: a run that
   * stops early leaves nothing in the machine's temporary folder. */
  snprintf(dir, sizeof dir, "%s/tavix-c-XXXXXX", getenv("HOME"));
  if (!mkdtemp(dir)) return 2;
  setenv("ZEL_COM_REGISTRY", dir, 1);
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  check(lib != NULL, "a biblioteca carrega");
  if (!lib) return 1;
  /* dlsym gives an object pointer; C moves it into a function pointer by copy. */
  {
    void* p = dlsym(lib, "DllRegisterServer");
    memcpy(&reg, &p, sizeof p);
    p = dlsym(lib, "DllUnregisterServer");
    memcpy(&unreg, &p, sizeof p);
  }
  check(reg && reg() == S_OK, "DllRegisterServer");

  check(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED) == S_OK, "CoInitializeEx");
  check(CLSIDFromProgID(prog_id, &clsid) == S_OK && same_guid(&clsid, &CLSID_zelTavix), "CLSIDFromProgID");
  hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IzelTavix, (void**)&t);
  check(hr == S_OK && t != NULL, "CoCreateInstance");
  if (!t) return 1;

  /* The event sink, connected through the connection point. */
  memset(&sink, 0, sizeof sink);
  sink.iface.lpVtbl = &sink_vtbl;
  sink.refs = 1;
  check(t->lpVtbl->QueryInterface(t, &IID_IConnectionPointContainer, (void**)&cpc) == S_OK, "QueryInterface");
  check(cpc->lpVtbl->FindConnectionPoint(cpc, &IID_IzelTavixEvents, &point) == S_OK, "FindConnectionPoint");
  check(point->lpVtbl->Advise(point, (IUnknown*)&sink.iface, &cookie) == S_OK && cookie == 1, "Advise");

  /* Settings that pass the component's check, with the test driver. */
  configure(t, dir, argv[2], argv[4]);

  /* A sale: the answer names the session and the code 06000. */
  xml = read_file(argv[3]);
  check(xml != NULL, "a venda se lê");
  venda = bstr(xml ? xml : "");
  free(xml);
  hr = t->lpVtbl->EnviarDadosVenda(t, 4321, venda, &resposta);
  check(hr == S_OK, "EnviarDadosVenda");
  check(strncmp(text(resposta, buf, sizeof buf), "4321|06000|", 11) == 0, "a resposta da venda");
  printf("Resposta|%.20s\n", buf);
  SysFreeString(resposta);
  SysFreeString(venda);
  check(sink.progress >= 2 && sink.logs == 2, "OnProgressLog e dois OnLog");
  check(strcmp(sink.first_log, "env-cfe") == 0, "o primeiro OnLog é o do envio");
  printf("Eventos|%d|%d|%s\n", sink.progress, sink.logs, sink.first_log);

  /* A failure: E_UNEXPECTED, an empty result, and the error information. */
  venda = bstr("");
  resposta = bstr("lixo que o servidor não libera");
  {
    BSTR deixado = resposta;
    hr = t->lpVtbl->EnviarDadosVenda(t, 4322, venda, &resposta);
    SysFreeString(deixado);
  }
  check(hr == E_UNEXPECTED && resposta == NULL, "venda vazia falha");
  SysFreeString(venda);
  check(GetErrorInfo(0, &info) == S_OK && info != NULL, "GetErrorInfo");
  if (info) {
    BSTR source = NULL;
    BSTR description = NULL;
    GUID guid;
    info->lpVtbl->GetSource(info, &source);
    info->lpVtbl->GetDescription(info, &description);
    info->lpVtbl->GetGUID(info, &guid);
    check(strcmp(text(source, buf, sizeof buf), "Tavix.zelTavix") == 0, "a origem do erro");
    check(same_guid(&guid, &IID_IzelTavix), "o GUID do erro");
    check(SysStringLen(description) > 0, "a descrição do erro");
    printf("Erro|%s|%s\n", text(source, buf, sizeof buf), text(description, path, sizeof path));
    SysFreeString(source);
    SysFreeString(description);
    info->lpVtbl->Release(info);
  }

  /* The type library, from the type information and from the registry. */
  check(t->lpVtbl->GetTypeInfo(t, 0, 0, &type_info) == S_OK, "GetTypeInfo");
  check(type_info->lpVtbl->GetContainingTypeLib(type_info, &type_lib, &index) == S_OK && type_lib != NULL,
        "GetContainingTypeLib");
  if (type_lib) {
    char enums[1024];
    list_enumerations(type_lib, enums, sizeof enums);
    printf("Enumeracoes|%s\n", enums);
    check(strcmp(enums,
                 "TCertificadoAtivacaoSatKind:caACSATSEFAZ=1,caICPBRASIL=2,caRENOVACAOICPBRASIL=3;"
                 "TOpcaoCodigoAtivacaoSatKind:caNormal=1,caEmergencia=2;"
                 "TFormatoExportacaoKind:fePDF=1,feHTML=2;") == 0,
          "as enumerações da biblioteca de tipos");
    type_lib->lpVtbl->Release(type_lib);
    type_lib = NULL;
  }
  /* The interface derives from IDispatch, which derives from IUnknown. */
  {
    ITypeInfo* at = type_info;
    const GUID* chain[] = {&IID_IzelTavix, &IID_IDispatch, &IID_IUnknown};
    int depth;
    at->lpVtbl->AddRef(at);
    for (depth = 0; depth < 3 && at; ++depth) {
      TYPEATTR* attr = NULL;
      HREFTYPE ref = 0;
      ITypeInfo* base = NULL;
      WORD bases = 0;
      if (at->lpVtbl->GetTypeAttr(at, &attr) == S_OK && attr) {
        check(same_guid(&attr->guid, chain[depth]), "a herança da interface");
        bases = attr->cImplTypes;
        at->lpVtbl->ReleaseTypeAttr(at, attr);
      }
      check(bases == (depth < 2 ? 1 : 0), "cImplTypes");
      if (bases == 1 && at->lpVtbl->GetRefTypeOfImplType(at, 0, &ref) == S_OK)
        at->lpVtbl->GetRefTypeInfo(at, ref, &base);
      at->lpVtbl->Release(at);
      at = base;
    }
    check(depth == 3, "a interface chega a IUnknown");
    if (at) at->lpVtbl->Release(at);
  }
  type_info->lpVtbl->Release(type_info);
  check(LoadRegTypeLib(&LIBID_Tavix, 1, 0, 0, &type_lib) == S_OK && type_lib != NULL, "LoadRegTypeLib");
  if (type_lib) {
    TLIBATTR* attr = NULL;
    type_lib->lpVtbl->GetLibAttr(type_lib, &attr);
    check(attr && same_guid(&attr->guid, &LIBID_Tavix) && attr->wMajorVerNum == 1 && attr->wMinorVerNum == 0,
          "os atributos da biblioteca de tipos");
    type_lib->lpVtbl->ReleaseTLibAttr(type_lib, attr);
    type_lib->lpVtbl->Release(type_lib);
  }

  /* Tidy up: disconnect, release, unload, unregister. */
  check(point->lpVtbl->Unadvise(point, cookie) == S_OK, "Unadvise");
  point->lpVtbl->Release(point);
  cpc->lpVtbl->Release(cpc);
  check(t->lpVtbl->Release(t) == 0, "a última referência libera o controle");
  check(sink.refs == 1, "o controle devolve o sink");
  CoFreeUnusedLibrariesEx(0, 0);
  CoUninitialize();
  check(unreg && unreg() == S_OK, "DllUnregisterServer");
  dlclose(lib);
  snprintf(path, sizeof path, "rm -rf '%s'", dir);
  if (system(path) != 0) check(0, "a pasta temporária se apaga");
  if (failures == 0) printf("OK\n");
  return failures == 0 ? 0 : 1;
}
