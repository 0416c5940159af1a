/* A point-of-sale program in C (public ABI headers only) that does what
 * careful and careless hosts do at the edges of the COM contract:
 *  - reuses a result VARIANT whose text it freed itself, or hands in one
 *    never initialised: an [out] value is overwritten, never freed;
 *  - connects a sink that answers only IUnknown and the events interface;
 *  - hands each event to another thread that reads a property, and waits;
 *  - lets go of its last reference to the control inside an event;
 *  - reads the error information after failures that are not the
 *    component's: it never holds an earlier, unrelated failure.
 * Any disagreement prints "FALHA: ..." and ends with status 1.
 *
 *   tavix_c_faults <Tavix library> <test driver> <sale.xml> <templates folder>
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "c_client.h"

enum { kDispidUF = 202, kDispidQtdeCopias = 242 };

static IzelTavix* control = NULL;

/* ---- a sink without IDispatch among its answers ---------------------------- */

typedef struct Sink {
  IDispatch iface; /* the events interface has IDispatch's table */
  ULONG refs;
  int events;
  int hand_over;             /* each event waits for another thread's property read */
  int reads;                 /* reads done by that thread */
  IzelTavix* last_reference; /* the host's last one, let go at the next event */
} Sink;

typedef struct Handover {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int done;
  int copias;
  HRESULT hr;
} Handover;

static void* ui_thread(void* arg) {
  Handover* h = arg;
  int copias = -1;
  HRESULT hr;
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  hr = control->lpVtbl->get_QtdeCopias(control, &copias);
  CoUninitialize();
  pthread_mutex_lock(&h->mu);
  h->hr = hr;
  h->copias = copias;
  h->done = 1;
  pthread_cond_signal(&h->cv);
  pthread_mutex_unlock(&h->mu);
  return NULL;
}

static HRESULT Sink_QueryInterface(IDispatch* This, REFIID riid, void** ppv) {
  *ppv = NULL;
  if (same_guid(riid, &IID_IUnknown) || same_guid(riid, &IID_IzelTavixEvents)) {
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
  }
  return E_NOINTERFACE;
}
static ULONG Sink_AddRef(IDispatch* This) { return ++((Sink*)This)->refs; }
static ULONG Sink_Release(IDispatch* This) { return --((Sink*)This)->refs; }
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
  (void)id, (void)r, (void)l, (void)flags, (void)p, (void)res, (void)e, (void)a;
  ++s->events;
  if (s->last_reference) {
    IzelTavix* c = s->last_reference;
    s->last_reference = NULL;
    c->lpVtbl->Release(c);
  }
  if (s->hand_over) {
    /* The UI thread reads a property while this one waits for it. */
    Handover h;
    pthread_t ui;
    struct timespec until;
    int rc = 0;
    pthread_mutex_init(&h.mu, NULL);
    pthread_cond_init(&h.cv, NULL);
    h.done = 0;
    h.copias = -1;
    h.hr = E_FAIL;
    pthread_create(&ui, NULL, ui_thread, &h);
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 20;
    pthread_mutex_lock(&h.mu);
    while (!h.done && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&h.cv, &h.mu, &until);
    pthread_mutex_unlock(&h.mu);
    if (!h.done) {
      /* The reader is stuck behind the control: nothing to join. */
      printf("FALHA: a leitura de outra thread durante um evento não termina (deadlock)\n");
      fflush(stdout);
      _exit(1);
    }
    pthread_join(ui, NULL);
    check(h.hr == S_OK && h.copias == 1, "a leitura de outra thread durante um evento");
    ++s->reads;
  }
  return S_OK;
}
static const IDispatchVtbl sink_vtbl = {Sink_QueryInterface, Sink_AddRef,        Sink_Release, Sink_GetTypeInfoCount,
                                        Sink_GetTypeInfo,    Sink_GetIDsOfNames, Sink_Invoke};

/* ---- the checks ------------------------------------------------------------------ */

static HRESULT get_uf(IDispatch* d, VARIANT* result, EXCEPINFO* excep) {
  DISPPARAMS none = {NULL, NULL, 0, 0};
  UINT arg_err = 0;
  return d->lpVtbl->Invoke(d, kDispidUF, &IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result, excep, &arg_err);
}

/* An [out] VARIANT is the callee's to fill: what the caller left in it (a
 * text it already freed, stack garbage) is never freed. */
static void results_are_overwritten(void) {
  IDispatch* d = (IDispatch*)control;
  ITypeInfo* info = NULL;
  VARIANT result;
  char buf[64];
  DISPPARAMS none = {NULL, NULL, 0, 0};
  UINT arg_err = 0;

  VariantInit(&result);
  check(get_uf(d, &result, NULL) == S_OK && result.vt == VT_BSTR, "Invoke lê UF");
  check(strcmp(text(result.bstrVal, buf, sizeof buf), "SP") == 0, "UF lido por Invoke");
  SysFreeString(result.bstrVal); /* freed by the host; the VARIANT still says VT_BSTR */
  check(get_uf(d, &result, NULL) == S_OK && result.vt == VT_BSTR, "Invoke reaproveita o resultado");
  SysFreeString(result.bstrVal);

  memset(&result, 0x5A, sizeof result); /* never initialised */
  result.vt = VT_BSTR;
  check(get_uf(d, &result, NULL) == S_OK && result.vt == VT_BSTR, "Invoke com resultado não inicializado");
  SysFreeString(result.bstrVal);

  check(d->lpVtbl->GetTypeInfo(d, 0, 0, &info) == S_OK && info, "GetTypeInfo");
  if (!info) return;
  VariantInit(&result);
  check(info->lpVtbl->Invoke(info, control, kDispidUF, DISPATCH_PROPERTYGET, &none, &result, NULL, &arg_err) == S_OK,
        "ITypeInfo::Invoke");
  SysFreeString(result.bstrVal);
  check(info->lpVtbl->Invoke(info, control, kDispidUF, DISPATCH_PROPERTYGET, &none, &result, NULL, &arg_err) == S_OK &&
            result.vt == VT_BSTR,
        "ITypeInfo::Invoke reaproveita o resultado");
  VariantClear(&result);
  info->lpVtbl->Release(info);
}

/* A failure of the component, whose error information is then left unread. */
static void fail_a_sale(void) {
  BSTR venda = bstr("");
  BSTR resposta = NULL;
  check(control->lpVtbl->EnviarDadosVenda(control, 1, venda, &resposta) == E_UNEXPECTED, "venda vazia falha");
  SysFreeString(venda);
  SysFreeString(resposta);
}

static char sale_failure[256];

/* After a failure that is not the component's, the thread's error
 * information is that failure's or none: never the sale's. */
static void check_not_stale(const char* what) {
  IErrorInfo* info = NULL;
  char msg[160];
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = NULL;
    char buf[256];
    info->lpVtbl->GetDescription(info, &description);
    text(description, buf, sizeof buf);
    snprintf(msg, sizeof msg, "%s deixa o erro anterior: %.100s", what, buf);
    check(strcmp(buf, sale_failure) != 0, msg);
    SysFreeString(description);
    info->lpVtbl->Release(info);
  }
}

static void no_stale_error_information(void) {
  IDispatch* d = (IDispatch*)control;
  ISupportErrorInfo* support = NULL;
  DISPPARAMS none = {NULL, NULL, 0, 0};
  DISPPARAMS two;
  VARIANT args[2];
  VARIANT result;
  UINT arg_err = 0;
  IErrorInfo* info = NULL;
  IConnectionPointContainer* cpc = NULL;
  IConnectionPoint* point = NULL;
  IPersistPropertyBag* bag = NULL;
  IProvideClassInfo* class_info = NULL;

  if (control->lpVtbl->QueryInterface(control, &IID_IConnectionPointContainer, (void**)&cpc) != S_OK ||
      control->lpVtbl->QueryInterface(control, &IID_IPersistPropertyBag, (void**)&bag) != S_OK ||
      control->lpVtbl->QueryInterface(control, &IID_IProvideClassInfo, (void**)&class_info) != S_OK) {
    check(0, "as interfaces do controle");
    return;
  }

  fail_a_sale();
  check(GetErrorInfo(0, &info) == S_OK && info, "a venda vazia deixa informação de erro");
  if (info) {
    BSTR description = NULL;
    info->lpVtbl->GetDescription(info, &description);
    text(description, sale_failure, sizeof sale_failure);
    check(sale_failure[0] != 0, "a descrição da falha da venda");
    SysFreeString(description);
    info->lpVtbl->Release(info);
  }

  fail_a_sale();
  check(control->lpVtbl->get_UF(control, NULL) == E_POINTER, "get_UF(NULL)");
  check_not_stale("get_UF(NULL)");

  fail_a_sale();
  check(control->lpVtbl->get_QtdeCopias(control, NULL) == E_POINTER, "get_QtdeCopias(NULL)");
  check_not_stale("get_QtdeCopias(NULL)");

  fail_a_sale();
  VariantInit(&result);
  check(d->lpVtbl->Invoke(d, 9999, &IID_NULL, 0, DISPATCH_METHOD, &none, &result, NULL, &arg_err) ==
            DISP_E_MEMBERNOTFOUND,
        "Invoke de DISPID desconhecido");
  check_not_stale("Invoke de DISPID desconhecido");

  fail_a_sale();
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  two.rgvarg = args;
  two.rgdispidNamedArgs = NULL;
  two.cArgs = 2;
  two.cNamedArgs = 0;
  check(d->lpVtbl->Invoke(d, kDispidUF, &IID_NULL, 0, DISPATCH_PROPERTYGET, &two, &result, NULL, &arg_err) ==
            DISP_E_BADPARAMCOUNT,
        "Invoke com argumentos demais");
  check_not_stale("Invoke com argumentos demais");

  fail_a_sale();
  check(d->lpVtbl->GetIDsOfNames(d, &IID_NULL, NULL, 1, 0, NULL) == E_POINTER, "GetIDsOfNames(NULL)");
  check_not_stale("GetIDsOfNames(NULL)");

  fail_a_sale();
  check(cpc->lpVtbl->FindConnectionPoint(cpc, &IID_IDispatch, &point) == CONNECT_E_NOCONNECTION,
        "FindConnectionPoint de IID desconhecido");
  check_not_stale("FindConnectionPoint de IID desconhecido");

  fail_a_sale();
  check(cpc->lpVtbl->FindConnectionPoint(cpc, &IID_IzelTavixEvents, NULL) == E_POINTER, "FindConnectionPoint(NULL)");
  check_not_stale("FindConnectionPoint(NULL)");

  fail_a_sale();
  check(cpc->lpVtbl->EnumConnectionPoints(cpc, NULL) == E_POINTER, "EnumConnectionPoints(NULL)");
  check_not_stale("EnumConnectionPoints(NULL)");

  fail_a_sale();
  check(bag->lpVtbl->Load(bag, NULL, NULL) == E_POINTER, "IPersistPropertyBag::Load(NULL)");
  check_not_stale("IPersistPropertyBag::Load(NULL)");

  fail_a_sale();
  check(bag->lpVtbl->Save(bag, NULL, 0, 0) == E_POINTER, "IPersistPropertyBag::Save(NULL)");
  check_not_stale("IPersistPropertyBag::Save(NULL)");

  fail_a_sale();
  check(bag->lpVtbl->GetClassID(bag, NULL) == E_POINTER, "IPersistPropertyBag::GetClassID(NULL)");
  check_not_stale("IPersistPropertyBag::GetClassID(NULL)");

  fail_a_sale();
  check(class_info->lpVtbl->GetClassInfo(class_info, NULL) == E_POINTER, "IProvideClassInfo::GetClassInfo(NULL)");
  check_not_stale("IProvideClassInfo::GetClassInfo(NULL)");

  fail_a_sale();
  check(control->lpVtbl->QueryInterface(control, &IID_IzelTavixEvents, (void**)&info) == E_NOINTERFACE,
        "QueryInterface de interface que o controle não tem");
  check_not_stale("QueryInterface de interface que o controle não tem");

  fail_a_sale();
  check(control->lpVtbl->QueryInterface(control, &IID_IDispatch, NULL) == E_POINTER, "QueryInterface(NULL)");
  check_not_stale("QueryInterface(NULL)");

  cpc->lpVtbl->Release(cpc);
  bag->lpVtbl->Release(bag);
  class_info->lpVtbl->Release(class_info);

  check(control->lpVtbl->QueryInterface(control, &IID_ISupportErrorInfo, (void**)&support) == S_OK,
        "ISupportErrorInfo");
  if (support) {
    check(support->lpVtbl->InterfaceSupportsErrorInfo(support, &IID_IzelTavix) == S_OK, "erro por IzelTavix");
    check(support->lpVtbl->InterfaceSupportsErrorInfo(support, &IID_IDispatch) == S_OK, "erro por IDispatch");
    check(support->lpVtbl->InterfaceSupportsErrorInfo(support, &IID_IConnectionPointContainer) == S_OK,
          "erro por IConnectionPointContainer");
    check(support->lpVtbl->InterfaceSupportsErrorInfo(support, &IID_IzelTavixEvents) == S_FALSE,
          "a interface de eventos não é do controle");
    support->lpVtbl->Release(support);
  }
  GetErrorInfo(0, &info);
  if (info) info->lpVtbl->Release(info);
}

/* A library name with a NUL is refused whole: the library named by the part
 * before it is never loaded. */
static void library_name_with_nul(const char* driver) {
  OLECHAR wide[600];
  size_t n = strlen(driver), i;
  BSTR name;
  IErrorInfo* info = NULL;
  if (n + 8 > sizeof wide / sizeof wide[0]) return;
  for (i = 0; i < n; ++i) wide[i] = (OLECHAR)(unsigned char)driver[i];
  wide[n] = 0;
  wide[n + 1] = 'x';
  name = SysAllocStringLen(wide, (UINT)n + 2);
  check(control->lpVtbl->put_NomeDllSat(control, name) == E_INVALIDARG, "NomeDllSat com NUL é recusado");
  check(GetErrorInfo(0, &info) == S_OK && info, "NomeDllSat com NUL deixa informação de erro");
  if (info) info->lpVtbl->Release(info);
  SysFreeString(name);
}

static void sale(const char* xml_path, LONG session) {
  char* xml = read_file(xml_path);
  BSTR venda = bstr(xml ? xml : "");
  BSTR resposta = NULL;
  char buf[32];
  free(xml);
  check(control->lpVtbl->EnviarDadosVenda(control, session, venda, &resposta) == S_OK, "EnviarDadosVenda");
  check(strncmp(text(resposta, buf, sizeof buf), "4321|06000|", 11) == 0 || session != 4321, "a resposta da venda");
  SysFreeString(resposta);
  SysFreeString(venda);
}

/* The host lets go of its last reference from inside the first event of a
 * sale: the sale ends as usual, then the control goes, giving back the sink. */
static void last_reference_let_go_in_an_event(const char* dir, const char* driver, const char* templates,
                                              const char* xml_path, const CLSID* clsid) {
  IzelTavix* other = NULL;
  IConnectionPointContainer* cpc = NULL;
  IConnectionPoint* point = NULL;
  Sink sink;
  DWORD cookie = 0;
  char* xml = read_file(xml_path);
  BSTR venda = bstr(xml ? xml : "");
  BSTR resposta = NULL;
  char buf[32];
  free(xml);
  check(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IzelTavix, (void**)&other) == S_OK && other,
        "CoCreateInstance (segundo controle)");
  if (!other) return;
  configure(other, dir, driver, templates);
  memset(&sink, 0, sizeof sink);
  sink.iface.lpVtbl = &sink_vtbl;
  sink.refs = 1;
  check(other->lpVtbl->QueryInterface(other, &IID_IConnectionPointContainer, (void**)&cpc) == S_OK, "QI (segundo)");
  check(cpc->lpVtbl->FindConnectionPoint(cpc, &IID_IzelTavixEvents, &point) == S_OK, "FindConnectionPoint (segundo)");
  check(point->lpVtbl->Advise(point, (IUnknown*)&sink.iface, &cookie) == S_OK, "Advise (segundo)");
  point->lpVtbl->Release(point);
  cpc->lpVtbl->Release(cpc);
  sink.last_reference = other;
  check(other->lpVtbl->EnviarDadosVenda(other, 4323, venda, &resposta) == S_OK,
        "a venda cuja última referência se solta num evento");
  check(strncmp(text(resposta, buf, sizeof buf), "4323|06000|", 11) == 0, "a resposta dessa venda");
  check(sink.last_reference == NULL && sink.events >= 4, "os eventos dessa venda");
  check(sink.refs == 1, "o controle solto devolve o sink");
  SysFreeString(resposta);
  SysFreeString(venda);
}

int main(int argc, char** argv) {
  char dir[256];
  char path[512];
  void* lib;
  DllRegisterServerFn reg;
  DllUnregisterServerFn unreg;
  CLSID clsid;
  IConnectionPointContainer* cpc = NULL;
  IConnectionPoint* point = NULL;
  Sink sink;
  DWORD cookie = 0;
  static const OLECHAR prog_id[] = {'T', 'a', 'v', 'i', 'x', '.', 'z', 'e', 'l', 'T', 'a', 'v', 'i', 'x', 0};

  if (argc != 5) {
    fprintf(stderr, "uso: tavix_c_faults <Tavix> <driver> <venda.xml> <Templates/>\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  /* In the test's own HOME, which goes when the process ends: a run that
   * stops early leaves nothing in the machine's temporary folder. */
  snprintf(dir, sizeof dir, "%s/tavix-c-faults-XXXXXX", getenv("HOME"));
  if (!mkdtemp(dir)) return 2;
  setenv("ZEL_COM_REGISTRY", dir, 1);
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  check(lib != NULL, "a biblioteca carrega");
  if (!lib) return 1;
  {
    void* p = dlsym(lib, "DllRegisterServer");
    memcpy(&reg, &p, sizeof p);
    p = dlsym(lib, "DllUnregisterServer");
    memcpy(&unreg, &p, sizeof p);
  }
  check(reg && reg() == S_OK, "DllRegisterServer");
  check(CoInitializeEx(NULL, COINIT_MULTITHREADED) == S_OK, "CoInitializeEx");
  check(CLSIDFromProgID(prog_id, &clsid) == S_OK, "CLSIDFromProgID");
  check(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IzelTavix, (void**)&control) == S_OK && control,
        "CoCreateInstance");
  if (!control) return 1;
  configure(control, dir, argv[2], argv[4]);

  results_are_overwritten();
  no_stale_error_information();
  library_name_with_nul(argv[2]);

  /* Events reach a sink that answers the events interface but not IDispatch. */
  memset(&sink, 0, sizeof sink);
  sink.iface.lpVtbl = &sink_vtbl;
  sink.refs = 1;
  check(control->lpVtbl->QueryInterface(control, &IID_IConnectionPointContainer, (void**)&cpc) == S_OK, "QI");
  check(cpc->lpVtbl->FindConnectionPoint(cpc, &IID_IzelTavixEvents, &point) == S_OK, "FindConnectionPoint");
  check(point->lpVtbl->Advise(point, (IUnknown*)&sink.iface, &cookie) == S_OK, "Advise");
  sale(argv[3], 4321);
  check(sink.events >= 4, "os eventos chegam ao sink sem IDispatch");
  printf("Eventos|%d\n", sink.events);

  /* Each event handed to another thread that reads a property. */
  sink.events = 0;
  sink.hand_over = 1;
  sale(argv[3], 4322);
  check(sink.events >= 4 && sink.reads == sink.events, "cada evento espera a leitura de outra thread");
  printf("Leituras|%d\n", sink.reads);

  last_reference_let_go_in_an_event(dir, argv[2], argv[4], argv[3], &clsid);

  check(point->lpVtbl->Unadvise(point, cookie) == S_OK, "Unadvise");
  point->lpVtbl->Release(point);
  cpc->lpVtbl->Release(cpc);
  check(control->lpVtbl->Release(control) == 0, "a última referência libera o controle");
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
